// Frames and audio between both roles of the library over the session fake:
// whole and in order with resend under loss, the no-resend reader, audio
// modes, buffer reset, and the reader's edge cases.
#include "morvik_fixture.h"

#include "crc32.h"
#include "handlers.h"
#include "m2_recv_steps.h"

#include <chrono>
#include <cstring>
#include <future>
#include <random>
#include <thread>

using namespace morvik;
using namespace morvik::test;
using Ms = std::chrono::milliseconds;

namespace {

// A read needs room for the frame and its info together. The largest frame sent here is 250 * 1024
// = 256000 bytes, and with 16 info bytes that is 256016, which still fits in 262144.
constexpr int kFrameBuf = 262144; // the program's buffer sizes
constexpr int kInfoBuf = 16;

// Frame i: a seeded size and pattern, its CRC in the first four bytes.
std::vector<char> makeFrame(int i, std::size_t maxSize) {
    // The seed depends on i alone, so the reading side can call makeFrame with the same i and
    // maxSize and get the same bytes to compare against. Frame 0 has seed 1 and frame 1 has seed
    // 7920. The size is drawn first and the pattern after it, so changing maxSize changes the
    // frame.
    std::mt19937 rng(static_cast<uint32_t>(i) * 7919u + 1);
    std::size_t n = 1 + rng() % maxSize;
    // A drawn size of 1 to 7 is raised to 8, so that four pattern bytes remain behind the CRC. A
    // size drawn as 1 gives a frame of 8 bytes.
    std::vector<char> d(std::max<std::size_t>(n, 8));
    for (std::size_t k = 4; k < d.size(); ++k)
        d[k] = static_cast<char>(rng());
    uint32_t crc = crc32(d.data() + 4, d.size() - 4);
    wire::putU32(reinterpret_cast<uint8_t *>(d.data()), crc);
    return d;
}

// Builds the 16 info bytes sent with frame i. The number sits at offset 8, where the loss test
// reads it back to prove that the info belongs to the data it came with.
std::vector<uint8_t> frameInfo(int i) {
    std::vector<uint8_t> info(16, 0);
    wire::putU32(info.data(), 0x4E);
    wire::putU32(info.data() + 8, static_cast<uint32_t>(i));
    return info;
}

} // namespace

class MorvikStream : public MorvikTest {
protected:
    // Brings up both ends with either the resend pair of start calls or the plain pair. The
    // handles come back through references because the ASSERT macros need a function that returns
    // void. A failed ASSERT here leaves only this helper, not the test that called it.
    void connect(bool resend, int &client, int &server) {
        net.setMode(kClientSid, kModeLan);
        net.setMode(kServerSid, kModeLan);
        net.startDelivery();
        // The server start waits for a client to log in, so it runs on its own thread while this
        // one starts the client. Called one after the other on a single thread, the first call
        // would have no partner.
        auto srv = std::async(std::launch::async, [resend] {
            return resend ? avServStart3(kServerSid, nullptr, 10, 0, 0, nullptr)
                          : avServStart(kServerSid, nullptr, nullptr, 10, 0, 0);
        });
        int granted = -1;
        client = resend ? avClientStart2(kClientSid, "admin", "pw", 10, nullptr, 0, &granted)
                        : avClientStart(kClientSid, "admin", "pw", 10, nullptr, 0);
        // Fetched only after the client start has returned, since the two starts complete each
        // other.
        server = srv.get();
        ASSERT_GE(client, 0);
        ASSERT_GE(server, 0);
        if (resend) {
            // The client learns through this value whether resend was agreed. The tests that
            // expect every frame to arrive depend on it being 1.
            ASSERT_EQ(granted, 1);
        }
    }

    // Sends `count` frames; returns 0 or the first error.
    static int sendFrames(int server, int count, std::size_t maxSize) {
        for (int i = 0; i < count; ++i) {
            const std::vector<char> d = makeFrame(i, maxSize);
            const std::vector<uint8_t> info = frameInfo(i);
            // The same frame is offered until it is taken. Moving on after a refusal would leave a
            // hole in the numbering, and the reader compares every frame number with its own
            // count.
            for (;;) {
                int rc =
                    avSendFrameData(server, d.data(), static_cast<int>(d.size()), info.data(), 16);
                if (rc == 0)
                    break;
                if (rc != AV_ER_EXCEED_MAX_SIZE)
                    return rc;
                std::this_thread::sleep_for(Ms(2)); // the resend store is full
            }
            // Spaces the frames out, so that the reader can work between them instead of facing
            // the whole batch at once.
            std::this_thread::sleep_for(Ms(2));
        }
        return 0;
    }
};

TEST_F(MorvikStream, FramesArriveWholeAndInOrderUnderLoss) {
    for (double loss : {0.0, 0.05}) {
        SCOPED_TRACE(loss);
        int client = -1, server = -1;
        connect(true, client, server);
        ASSERT_EQ(avServSetResendSize(server, 4096), 0);
        FakeSession::Faults f;
        f.loss = loss;
        f.seed = 5;
        // Set only after connect, so that the loss applies to the stream and not to the login. The
        // fixed seed keeps the drawn faults the same from run to run as far as thread timing
        // allows.
        net.setFaults(f);
        constexpr int kCount = 60;
        // Sending runs beside the reading loop because sendFrames keeps retrying while the resend
        // store is full, so it may need the reader's progress before it can go on.
        auto sender = std::async(std::launch::async,
                                 [server] { return sendFrames(server, kCount, 250 * 1024); });
        std::vector<char> buf(kFrameBuf);
        char info[kInfoBuf];
        int got = 0;
        // Bounds the whole loop. A stream that stalls ends with got below kCount and the state
        // dump below, rather than hanging the run.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (got < kCount && std::chrono::steady_clock::now() < until) {
            int actual = 0, expected = 0, infoLen = 0;
            uint32_t index = 0;
            int n = avRecvFrameData2(client, buf.data(), kFrameBuf, &actual, &expected, info,
                                     kInfoBuf, &infoLen, &index);
            if (n == AV_ER_DATA_NOREADY) {
                std::this_thread::sleep_for(Ms(1));
                continue;
            }
            // With resend agreed, no loss may show up as an incomplete or skipped frame. Besides
            // "not ready", any result of zero or less is a failure.
            ASSERT_GT(n, 0) << "frame " << got;
            const std::vector<char> want = makeFrame(got, 250 * 1024);
            // Frame numbers start at 0 for a new connection, so the number read must equal the
            // count of frames read so far. This catches gaps, repeats and swaps together.
            ASSERT_EQ(index, static_cast<uint32_t>(got));
            ASSERT_EQ(static_cast<std::size_t>(n), want.size());
            ASSERT_EQ(std::memcmp(buf.data(), want.data(), want.size()), 0) << got;
            ASSERT_EQ(infoLen, 16);
            ASSERT_EQ(wire::getU32(reinterpret_cast<uint8_t *>(info) + 8),
                      static_cast<uint32_t>(got));
            ++got;
        }
        EXPECT_EQ(got, kCount);
        if (got < kCount) {
            // Gathers the state of both ends for a stall: the frame the reader waits for, how many
            // of its blocks are there, the open requests, and what the server still stores.
            // Together these show which side the stream stopped on.
            Record &c = *recordAt(client);
            Record &sv = *recordAt(server);
            auto fi = c.videoQueue.frameInfo(c.video.expectedFrame);
            ADD_FAILURE() << "expected " << c.video.expectedFrame << " queued "
                          << c.videoQueue.count() << " of it "
                          << c.videoQueue.frameNodeCount(c.video.expectedFrame) << " size "
                          << fi.first << " requests " << c.resendQueue.count() << " server store "
                          << sv.resendQueue.size() << " next " << sv.video.nextVideoFrame
                          << " timeout " << c.resendTimeout.load() << " min "
                          << c.videoQueue.minFrame();
        }
        EXPECT_EQ(sender.get(), 0);
        // Delivery ends and the faults are cleared before the two ends stop. The second round of
        // the loop then connects again on the same session ids, with connect starting delivery
        // anew.
        net.stopDelivery();
        net.setFaults({});
        avClientStop(client);
        avServStop(server);
    }
}

TEST_F(MorvikStream, WithoutResendWholeFramesOrReportedGaps) {
    int client = -1, server = -1;
    connect(false, client, server);
    // Frames here go up to 20000 bytes plus 16 of info, which is up to 20 blocks of 1024. Without
    // resend, losing one block is enough to spoil its frame.
    FakeSession::Faults f;
    f.loss = 0.02;
    f.seed = 9;
    net.setFaults(f);
    constexpr int kCount = 80;
    auto sender =
        std::async(std::launch::async, [server] { return sendFrames(server, kCount, 20000); });
    std::vector<char> buf(kFrameBuf);
    char info[kInfoBuf];
    int whole = 0, gaps = 0;
    uint32_t last = 0;
    bool any = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        int actual = 0, expected = 0, infoLen = 0;
        uint32_t index = 0;
        int n = avRecvFrameData2(client, buf.data(), kFrameBuf, &actual, &expected, info, kInfoBuf,
                                 &infoLen, &index);
        if (n == AV_ER_DATA_NOREADY) {
            // The reader sets index even when nothing is ready, so it shows how far the stream has
            // come. The last frames may be lost for good, so the loop stops at 77 or later once
            // the sender is done and does not insist on frame 79. If the index never gets that
            // far, the deadline ends the loop.
            if (sender.wait_for(Ms(0)) == std::future_status::ready && index >= kCount - 3)
                break;
            std::this_thread::sleep_for(Ms(1));
            continue;
        }
        // Both results are allowed reports of a loss. The data in buf is not compared for them,
        // and last stays at the last whole frame.
        if (n == AV_ER_INCOMPLETE_FRAME || n == AV_ER_LOSED_THIS_FRAME) {
            ++gaps;
            continue;
        }
        ASSERT_GT(n, 0);
        // The expected frame is rebuilt from the reported number and not from a counter, since
        // numbers may be skipped here.
        const std::vector<char> want = makeFrame(static_cast<int>(index), 20000);
        ASSERT_EQ(static_cast<std::size_t>(n), want.size());
        ASSERT_EQ(std::memcmp(buf.data(), want.data(), want.size()), 0);
        // The first whole frame has nothing to compare with. After that the number must move
        // strictly forward: 5 followed by 8 is fine, 5 followed by 5 or 4 is not.
        if (any) {
            ASSERT_TRUE(seqAfter(index, last));
        }
        last = index;
        any = true;
        ++whole;
    }
    EXPECT_EQ(sender.get(), 0);
    EXPECT_GT(whole, kCount / 2);
    // With no gap at all the loss would not have touched the stream, and the test would say
    // nothing about how gaps are reported.
    EXPECT_GT(gaps, 0);
}

TEST_F(MorvikStream, AudioFramesInOrder) {
    int client = -1, server = -1;
    connect(true, client, server);
    // Audio with video travels on the video path: both ends use it here. The
    // first audio read starts the slots afresh.
    {
        char data[1024];
        uint32_t frame;
        EXPECT_EQ(avRecvAudioData(client, data, sizeof data, nullptr, 0, &frame),
                  AV_ER_DATA_NOREADY);
    }
    for (int i = 0; i < 25; ++i) {
        std::string d = "audio-" + std::to_string(i);
        uint8_t info[16] = {};
        wire::putU32(info, static_cast<uint32_t>(i));
        ASSERT_EQ(avSendAudioData(server, d.data(), static_cast<int>(d.size()), info, 16), 0);
    }
    // No video is sent in this test. The buffer only serves the video reads that move the audio
    // along.
    std::vector<char> video(kFrameBuf);
    int got = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (got < 25 && std::chrono::steady_clock::now() < until) {
        int actual, expected, infoLen;
        uint32_t index;
        char vinfo[16];
        // The program reads video and audio; audio frames on the video path
        // reach the slots through the video reader.
        avRecvFrameData2(client, video.data(), kFrameBuf, &actual, &expected, vinfo, 16, &infoLen,
                         &index);
        char data[1024];
        char info[16];
        uint32_t frame = 0;
        int n = avRecvAudioData(client, data, sizeof data, info, sizeof info, &frame);
        if (n == AV_ER_DATA_NOREADY) {
            std::this_thread::sleep_for(Ms(1));
            continue;
        }
        ASSERT_GT(n, 0);
        // The data carries no terminating zero, so the string is built from the returned length.
        EXPECT_EQ(std::string(data, static_cast<std::size_t>(n)), "audio-" + std::to_string(got));
        EXPECT_EQ(frame, static_cast<uint32_t>(got));
        EXPECT_EQ(wire::getU32(reinterpret_cast<uint8_t *>(info)), static_cast<uint32_t>(got));
        ++got;
    }
    EXPECT_EQ(got, 25);
}

TEST_F(MorvikStream, ResetMidStreamLosesNoFrame) {
    int client = -1, server = -1;
    connect(true, client, server);
    std::vector<char> buf(kFrameBuf);
    char info[16];
    // Polls until a result other than "not ready" comes, errors included, so the caller can
    // compare it with the size it expects. After 15 seconds it gives the time-out code, which
    // matches no frame size.
    auto readOne = [&](uint32_t &index) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < until) {
            int actual, expected, infoLen;
            int n = avRecvFrameData2(client, buf.data(), kFrameBuf, &actual, &expected, info, 16,
                                     &infoLen, &index);
            if (n != AV_ER_DATA_NOREADY)
                return n;
            std::this_thread::sleep_for(Ms(1));
        }
        return AV_ER_TIMEOUT;
    };
    for (int i = 0; i < 10; ++i) {
        // Each frame is read before the next is sent, so frames 0 to 4 have been handed out when
        // the reset comes. Frame 5 must then arrive with number 5, which shows that the reset does
        // not restart the numbering.
        if (i == 5) {
            ASSERT_EQ(avServResetBuffer(server, 2, 2000), 0);
        }
        const std::vector<char> d = makeFrame(i, 5000);
        ASSERT_EQ(
            avSendFrameData(server, d.data(), static_cast<int>(d.size()), "0123456789abcdef", 16),
            0);
        uint32_t index = 0;
        const int n = readOne(index);
        ASSERT_EQ(n, static_cast<int>(d.size())) << i;
        EXPECT_EQ(index, static_cast<uint32_t>(i));
    }
}

TEST_F(MorvikStream, ResetTowardsAPeerWithoutTheCapability) {
    useManualClock();
    // A raw client whose capability lacks the reset bit.
    Bytes login = wire::encodeLogin(1, "admin", "pw", 1, wire::defaultCapability(), 257);
    bool sent = false;
    // The start call below blocks this thread, so the login has to come from inside it, through
    // the hook run when the library sleeps. The flag keeps later sleeps from injecting a second
    // login.
    onSleep = [&] {
        if (!sent) {
            sent = true;
            net.inject(kServerSid, 0, login);
        }
    };
    int server = avServStart3(kServerSid, nullptr, 5, 0, 0, nullptr);
    ASSERT_GE(server, 0);
    // Counted after the start, because the login itself may have been answered with packets. The
    // refused reset must add none to them.
    const std::size_t before = net.written(kServerSid).size();
    EXPECT_EQ(avServResetBuffer(server, 0, 1000), AV_ER_NOT_SUPPORTED);
    EXPECT_EQ(net.written(kServerSid).size(), before);
}

class MorvikReader : public MorvikTest {
protected:
    // Builds one data packet by hand, so a test can set the frame size, info size and position
    // independently, even to values that contradict each other. The len argument is the payload of
    // this block alone, not of the frame.
    Bytes block(uint32_t frame, uint16_t pos, uint32_t size, uint16_t info, std::size_t len,
                uint8_t op = wire::kOpVideoData) {
        wire::ProtoHead h = wire::makeHead(wire::kTypeTrans, op);
        h.frmNo = frame;
        h.frmSize = size;
        h.pos = pos;
        h.frmInfoSize = info;
        h.dataSize = static_cast<uint16_t>(len);
        // The first 24 bytes are room for the head, which encodeHead writes over the fill. The
        // fill value is frame + pos cut to a byte, so neighbouring blocks of a frame differ.
        Bytes b(24 + len, static_cast<uint8_t>(frame + pos));
        wire::encodeHead(h, b.data());
        return b;
    }
    // Delivers a whole frame in blocks of 1024, with the info bytes counted on behind the data.
    // Size 3000 with 16 of info makes 3016 bytes: blocks 0 and 1 carry 1024 each and block 2
    // carries 968. The sum is taken in 64 bits so that a large size cannot wrap.
    void frame(uint32_t f, uint32_t size, uint16_t info = 16) {
        const uint64_t total = uint64_t{size} + info;
        for (uint16_t p = 0; uint64_t{p} * 1024 < total; ++p)
            net.deliverNow(
                kClientSid, 0,
                block(f, p, size, info,
                      static_cast<std::size_t>(std::min<uint64_t>(1024, total - p * 1024))));
    }
    // Makes one read with a buffer of exactly bufSize and discards the bytes. Tests that use it
    // judge by the result, the frame number and, where asked for, the two lengths.
    int read(int idx, int bufSize, uint32_t &index, int *actual = nullptr, int *infoLen = nullptr) {
        std::vector<char> buf(static_cast<std::size_t>(bufSize));
        int a = 0, e = 0, il = 0;
        char info[16];
        int rc = avRecvFrameData2(idx, buf.data(), bufSize, &a, &e, info, 16, &il, &index);
        if (actual)
            *actual = a;
        if (infoLen)
            *infoLen = il;
        return rc;
    }
};

TEST_F(MorvikReader, SmallBufferKeepsTheFrame) {
    int idx = loginClient();
    ASSERT_GE(idx, 0);
    frame(0, 3000);
    uint32_t index = 99;
    // The buffer must hold data and info together, 3000 + 16 = 3016, although only 3000 is
    // returned. One byte less is refused, and the frame must stay queued for the second read to
    // find it.
    EXPECT_EQ(read(idx, 3015, index), AV_ER_BUFPARA_MAXSIZE_INSUFF);
    EXPECT_EQ(read(idx, 3016, index), 3000);
    EXPECT_EQ(index, 0u);
}

TEST_F(MorvikReader, FramesTooFarAheadAreDropped) {
    int idx = loginClient();
    ASSERT_GE(idx, 0);
    // A new client waits for frame 0, so 2000 is the furthest frame still taken and 2001 the first
    // one dropped. The dropped one goes first, so that the count of 0 is clear.
    net.deliverNow(kClientSid, 0, block(2001, 0, 100, 16, 116));
    EXPECT_EQ(recordAt(idx)->videoQueue.count(), 0u);
    net.deliverNow(kClientSid, 0, block(2000, 0, 100, 16, 116));
    EXPECT_EQ(recordAt(idx)->videoQueue.count(), 1u);
}

TEST_F(MorvikReader, DisagreeingBlocksAreDropped) {
    int idx = loginClient();
    ASSERT_GE(idx, 0);
    // The first block to arrive settles the sizes for its frame. The next two have fitting
    // positions but contradict the frame size or the info size.
    net.deliverNow(kClientSid, 0, block(0, 0, 3000, 16, 1024));
    net.deliverNow(kClientSid, 0, block(0, 1, 9000, 16, 1024)); // another frame size
    net.deliverNow(kClientSid, 0, block(0, 2, 3000, 8, 1024));  // another info size
    EXPECT_EQ(recordAt(idx)->videoQueue.count(), 1u);
}

TEST_F(MorvikReader, MissingBlockIsAskedForAndCompletionAcknowledged) {
    int idx = loginClient();
    ASSERT_GE(idx, 0);
    // Frame 0 of three blocks: 0, 1 and the last info block; block 2 lost.
    net.deliverNow(kClientSid, 0, block(0, 0, 3072, 16, 1024));
    net.deliverNow(kClientSid, 0, block(0, 1, 3072, 16, 1024));
    net.deliverNow(kClientSid, 0, block(0, 3, 3072, 16, 16));
    // A block of the next frame is what prompts the request for the hole in frame 0.
    net.deliverNow(kClientSid, 0, block(1, 0, 100, 16, 116));
    auto requestsFor = [&](uint16_t pos) {
        int n = 0;
        for (const Written &w : net.written(kClientSid)) {
            wire::Packet p;
            if (wire::decodePacket(w.bytes.data(), w.bytes.size(), &p) == wire::Check::Ok &&
                p.head.type == 0 && p.head.opCode == wire::kOpVideoRequest) {
                wire::VideoRequest r = wire::decodeVideoRequest(p.payload, p.payloadLen);
                // Counts a request only if it names this position and no other, so asking for
                // blocks that are already there would fail the test.
                n += r.frame == 0 && r.positions == std::vector<uint16_t>{pos};
            }
        }
        return n;
    };
    EXPECT_EQ(requestsFor(2), 1);
    net.deliverNow(kClientSid, 0, block(0, 2, 3072, 16, 1024, wire::kOpVideoDataResend));
    EXPECT_EQ(recordAt(idx)->resendQueue.count(), 0u); // withdrawn
    bool completed = false;
    // Reads the type and operation code straight from the first two bytes, as nothing else in the
    // packet matters here.
    for (const Written &w : net.written(kClientSid))
        completed |= w.bytes[0] == 0 && w.bytes[1] == wire::kOpVideoComplete;
    EXPECT_TRUE(completed);
    uint32_t index;
    // The 16 info bytes in block 3 are not part of the returned size. Frame 1 was held back until
    // frame 0 was whole and follows now.
    EXPECT_EQ(read(idx, kFrameBuf, index), 3072);
    EXPECT_EQ(read(idx, kFrameBuf, index), 100);
}

// The reader's own request for a frame that never came is queued unsent; it
// must not hold back the prompt sending at the next frame's arrival; without
// one the resend pass sends it a time-out after its queueing. Once sent, its
// time is that sending.
class MorvikReaderRequest : public MorvikReader, public ::testing::WithParamInterface<bool> {};

TEST_P(MorvikReaderRequest, IsNotHeldBackBeforeItsFirstSending) {
    const bool nextFrameArrives = GetParam(); // else: only the next resend pass
    int idx = loginClient();
    ASSERT_GE(idx, 0);
    Record &rec = *recordAt(idx);
    // A fixed time-out of 100 ms makes the clock steps below exact.
    rec.resendTimeout = 100;
    frame(0, 500);
    uint32_t index;
    ASSERT_EQ(read(idx, kFrameBuf, index), 500);
    auto requests = [&] {
        std::vector<uint32_t> times;
        for (const Written &w : net.written(kClientSid)) {
            wire::Packet p;
            if (wire::decodePacket(w.bytes.data(), w.bytes.size(), &p) == wire::Check::Ok &&
                p.head.type == 0 && p.head.opCode == wire::kOpVideoRequest) {
                wire::VideoRequest r = wire::decodeVideoRequest(p.payload, p.payloadLen);
                // A request for a whole frame carries an empty position list, unlike one for
                // single missing blocks. The time stored in each packet is collected to show when
                // it was sent.
                if (r.frame == 1 && r.positions.empty())
                    times.push_back(r.time);
            }
        }
        return times;
    };
    // Frame 1 is lost whole; the reader asks after 15 empty calls.
    for (int i = 0; i < 15; ++i)
        ASSERT_EQ(read(idx, kFrameBuf, index), AV_ER_DATA_NOREADY);
    ASSERT_EQ(rec.resendQueue.count(), 1u);
    EXPECT_TRUE(requests().empty());
    // Keeps the moment of sending apart from the moment of queueing, so the time check below can
    // tell one from the other.
    clock.advance(5);
    if (nextFrameArrives) {
        frame(2, 500);
    } else {
        clock.advance(30);
        ASSERT_EQ(read(idx, kFrameBuf, index), AV_ER_DATA_NOREADY);
        EXPECT_TRUE(requests().empty()); // the frame may still be on its way
        // The steps 5 + 30 + 65 make 100 ms since the request was queued, which is the time-out
        // set above.
        clock.advance(65);
        ASSERT_EQ(read(idx, kFrameBuf, index), AV_ER_DATA_NOREADY);
    }
    const uint32_t sentAt = clock.nowMs();
    // Exactly one request may exist, and its time is the present one. In the first case that is 5
    // ms after queueing, in the second 100 ms.
    ASSERT_EQ(requests(), std::vector<uint32_t>{sentAt});
    // Sent now: neither a later frame nor a pass within the time-out sends
    // it again; a pass after the time-out does.
    clock.advance(40);
    frame(3, 500);
    ASSERT_EQ(read(idx, kFrameBuf, index), AV_ER_DATA_NOREADY);
    EXPECT_EQ(requests().size(), 1u);
    // 40 + 61 puts the clock 101 ms past the first sending, just beyond the time-out, so the next
    // pass repeats the request with its new time.
    clock.advance(61);
    ASSERT_EQ(read(idx, kFrameBuf, index), AV_ER_DATA_NOREADY);
    EXPECT_EQ(requests(), (std::vector<uint32_t>{sentAt, sentAt + 101}));
}

// Runs the test once for each way of sending. The function turns the flag into a readable ending,
// so the cases show up as NextFrame and ResendPass.
INSTANTIATE_TEST_SUITE_P(SentBy, MorvikReaderRequest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return i.param ? "NextFrame" : "ResendPass";
                         });

TEST_F(MorvikReader, ResendTimeoutFollowsTheFormula) {
    int idx = loginClient();
    ASSERT_GE(idx, 0);
    Record &r = *recordAt(idx);
    r.resendTimeout = 100;
    // The value goes from 100 to 238, a step of 138. That is 15 percent of the 920 between 100 and
    // 1020, the sample plus 20.
    adaptVideoResendTimeout(r, 1000);
    EXPECT_EQ(r.resendTimeout.load(), 238u);
    r.resendTimeout = 100;
    for (int i = 0; i < 50; ++i)
        adaptVideoResendTimeout(r, 100);
    // Rises towards sample + 20 (integer steps stop it a little short).
    EXPECT_GT(r.resendTimeout.load(), 110u);
    EXPECT_LE(r.resendTimeout.load(), 120u);
    // A single huge sample takes the value to its ceiling of 6000 and not beyond.
    adaptVideoResendTimeout(r, 0xFFFFFFF);
    EXPECT_EQ(r.resendTimeout.load(), 6000u);
}

TEST_F(MorvikReader, EmptyQueueWithoutResend) {
    useManualClock();
    rawServer();
    int idx = avClientStart(kClientSid, "admin", "pw", 3, nullptr, 0);
    ASSERT_GE(idx, 0);
    // Starts at a value the call must replace: an empty queue still reports a frame number, here
    // 0.
    uint32_t index = 77;
    EXPECT_EQ(read(idx, kFrameBuf, index), AV_ER_DATA_NOREADY);
    EXPECT_EQ(index, 0u);
    // Without resend: a frame missing its last block is given up once a block
    // two frames on arrives.
    net.deliverNow(kClientSid, 0, block(0, 0, 2048, 16, 1024));
    net.deliverNow(kClientSid, 0, block(0, 1, 2048, 16, 1024));
    net.deliverNow(kClientSid, 0, block(2, 0, 100, 16, 116));
    // The read reports what did arrive: all 2048 data bytes and no info. Starting infoLen at -1
    // proves that the 0 was written by the call.
    int actual = 0, infoLen = -1;
    EXPECT_EQ(read(idx, kFrameBuf, index, &actual, &infoLen), AV_ER_INCOMPLETE_FRAME);
    EXPECT_EQ(actual, 2048);
    EXPECT_EQ(infoLen, 0);
}

class MorvikAudio : public MorvikTest {
protected:
    // A peer of version 7: acknowledged audio possible, audio with video not.
    void SetUp() override {
        // The fixture's own set-up runs first, so it cannot undo the version. The version must be
        // in place before loginClient is called in a test.
        MorvikTest::SetUp();
        rawVer = 7;
    }
    // The data is "a" and the frame number, so frames 0 to 9 are 2 bytes long, which is the read
    // result several tests expect. The operation code chooses between classic, acknowledged and
    // resent audio.
    Bytes audio(uint32_t frame, uint8_t op = wire::kOpAudioData) {
        std::string d = "a" + std::to_string(frame);
        uint8_t info[16] = {};
        return wire::encodeAudioFrame(op, frame, 0, reinterpret_cast<const uint8_t *>(d.data()),
                                      d.size(), info, 16);
    }
    int read(int idx, uint32_t &frame, std::string *data = nullptr) {
        char buf[1024], info[16];
        int n = avRecvAudioData(idx, buf, sizeof buf, info, 16, &frame);
        if (data && n > 0)
            data->assign(buf, static_cast<std::size_t>(n));
        return n;
    }
};

TEST_F(MorvikAudio, ClassicModeSkipsAFrameThatNeverComes) {
    int idx = loginClient();
    ASSERT_GE(idx, 0);
    for (uint32_t f : {0u, 1u, 2u})
        net.deliverNow(kClientSid, 0, audio(f));
    uint32_t frame = 0;
    for (uint32_t f = 0; f < 3; ++f)
        ASSERT_EQ(read(idx, frame), 2) << f;
    // Frame 3 never comes. Frames 4 to 29 put 26 later frames in the queue, and each read still
    // waits for it. Frame 30 is the 27th, and the next read gives frame 3 up and names it before
    // frame 4 is handed out.
    for (uint32_t f = 4; f < 30; ++f) {
        net.deliverNow(kClientSid, 0, audio(f));
        ASSERT_EQ(read(idx, frame), AV_ER_DATA_NOREADY) << f;
    }
    net.deliverNow(kClientSid, 0, audio(30));
    EXPECT_EQ(read(idx, frame), AV_ER_LOSED_THIS_FRAME);
    EXPECT_EQ(frame, 3u);
    std::string d;
    EXPECT_EQ(read(idx, frame, &d), 2);
    EXPECT_EQ(frame, 4u);
    EXPECT_EQ(d, "a4");
}

TEST_F(MorvikAudio, FifthFrameAsksForTheGaps) {
    int idx = loginClient();
    ASSERT_GE(idx, 0);
    auto requests = [&] {
        int n = 0;
        for (const Written &w : net.written(kClientSid))
            n += w.bytes[0] == 0 && w.bytes[1] == wire::kOpAudioRequest;
        return n;
    };
    // Four arrivals with a hole at 1 ask for nothing yet. The fifth arrival, frame 5, brings the
    // one request.
    for (uint32_t f : {0u, 2u, 3u, 4u}) // frame 1 lost
        net.deliverNow(kClientSid, 0, audio(f));
    EXPECT_EQ(requests(), 0);
    net.deliverNow(kClientSid, 0, audio(5));
    EXPECT_EQ(requests(), 1);
    net.deliverNow(kClientSid, 0, audio(1, wire::kOpAudioDataResend));
    uint32_t frame;
    for (uint32_t f = 0; f <= 5; ++f) {
        ASSERT_GT(read(idx, frame), 0);
        EXPECT_EQ(frame, f);
    }
}

TEST_F(MorvikAudio, FullSlotsOverwriteTheOldestFrame) {
    int idx = loginClient();
    ASSERT_GE(idx, 0);
    // Frames 10 to 137 fill all 128 slots. Frame 500 then takes the place of frame 10, the oldest,
    // so the count stays at 128.
    for (uint32_t f = 10; f < 10 + 128; ++f)
        net.deliverNow(kClientSid, 0, audio(f));
    EXPECT_EQ(avCheckAudioBuf(idx), 128);
    net.deliverNow(kClientSid, 0, audio(500));
    Record &r = *recordAt(idx);
    EXPECT_EQ(r.slots.holding(10), -1);
    EXPECT_GE(r.slots.holding(500), 0);
    EXPECT_EQ(avCheckAudioBuf(idx), 128);
}

TEST_F(MorvikAudio, AcknowledgedModeAnswersEveryFrame) {
    int idx = loginClient();
    ASSERT_GE(idx, 0);
    // The operation code of the arriving frame is what puts the client into acknowledged mode. The
    // flag checked at the end shows that it did.
    net.deliverNow(kClientSid, 0, audio(0, wire::kOpAudioData2));
    int completes = 0;
    for (const Written &w : net.written(kClientSid))
        completes += w.bytes[0] == 0 && w.bytes[1] == wire::kOpAudioComplete;
    EXPECT_EQ(completes, 1);
    uint32_t frame;
    EXPECT_EQ(read(idx, frame), 2);
    EXPECT_TRUE(recordAt(idx)->audioV2InUse.load());
}

// A receive pass while the acknowledged audio waits for a lost frame (a
// later one is there): nothing is handed out, with or without time sync;
// once it comes, both go out. Each callback moves the clock on, so a pass
// that kept handing out the wait still ends after its 30 ms. The clock
// starts just before its wrap: a new canal's first polls are due at once.
std::atomic<int> g_audioCalls{0};
// The callbacks capture nothing, so they reach the counter and the clock through namespace scope.
// The pointer refers to the fixture's clock and has to be set again before each use.
ManualClock *g_passClock = nullptr;
TEST_F(MorvikAudio, AReceivePassHandsOutNoFrameWhileALostOneIsAwaited) {
    for (const bool sync : {false, true}) {
        SCOPED_TRACE(sync);
        int idx = loginClient();
        ASSERT_GE(idx, 0);
        net.deliverNow(kClientSid, 0, audio(1, wire::kOpAudioData2)); // frame 0 lost
        g_audioCalls = 0;
        g_passClock = &clock;
        const auto onAudio = [](int, int, char *, int, char *, uint32_t, void *) {
            ++g_audioCalls;
            g_passClock->advance(1);
        };
        const auto onVideo = [](int, int, char *, int, int, char *, int, uint32_t, void *) {};
        ASSERT_EQ(MORVIK2_StartRecvAudio(idx, 0, onAudio), 0);
        ASSERT_EQ(MORVIK2_StartRecvFrame(idx, 0, onVideo), 0);
        ASSERT_EQ(MORVIK2_ClientSetAVTimeSync(idx, sync ? 1 : 0), 0);
        // Runs one pass directly on this thread, so the callback count is final when the call
        // returns.
        recvPass(*recordAt(idx));
        EXPECT_EQ(g_audioCalls.load(), 0);
        // The lost frame comes again: both go out, in order.
        net.deliverNow(kClientSid, 0, audio(0, wire::kOpAudioDataResend2));
        clock.advance(40);
        recvPass(*recordAt(idx));
        EXPECT_EQ(g_audioCalls.load(), 2);
        // Ends this connection so that the round with time sync logs in afresh.
        avClientStop(idx);
    }
}

TEST_F(MorvikAudio, BadSizesAndClosedSessions) {
    int idx = loginClient();
    ASSERT_GE(idx, 0);
    Bytes bad = audio(0);
    // Changes only the stated size of an otherwise well-formed packet, so the frame is dropped on
    // account of that size.
    wire::putU32(bad.data() + 8, 1281); // frmSize
    net.deliverNow(kClientSid, 0, bad);
    EXPECT_EQ(avCheckAudioBuf(idx), 0);
    // Set by hand in place of a real close. The buffer check then reports the close instead of a
    // count, while a negative lost condition is still answered as a bad argument.
    recordAt(idx)->remoteClosed = true;
    EXPECT_EQ(avCheckAudioBuf(idx), AV_ER_SESSION_CLOSE_BY_REMOTE);
    EXPECT_EQ(avSetAudioLostCondition(idx, -1), AV_ER_INVALID_ARG);
}

TEST_F(MorvikReader, UnansweredCompletionIsSentAgainAfterTheFrameWasRead) {
    int idx = loginClient();
    ASSERT_GE(idx, 0);
    frame(0, 500);
    uint32_t index;
    ASSERT_EQ(read(idx, kFrameBuf, index), 500);
    auto completes = [&] {
        int n = 0;
        for (const Written &w : net.written(kClientSid))
            n += w.bytes[0] == 0 && w.bytes[1] == wire::kOpVideoComplete;
        return n;
    };
    EXPECT_EQ(completes(), 1);
    // No answer comes: once the resend timeout has passed the reader's resend
    // pass sends it again, though the frame is already handed out.
    clock.advance(recordAt(idx)->resendTimeout.load() + 40);
    EXPECT_EQ(read(idx, kFrameBuf, index), AV_ER_DATA_NOREADY);
    EXPECT_EQ(completes(), 2);
    // The answer ends it.
    net.deliverNow(
        kClientSid, 0,
        wire::encodeFramePair(wire::kTypeTrans, wire::kOpVideoDataOk, 0, 0, wire::FramePair{0, 0}));
    // Another full time-out passes, which brought a second packet before. The count must now stay
    // at 2, because the answer removed the entry. The read is made only to run the resend pass.
    clock.advance(recordAt(idx)->resendTimeout.load() + 40);
    read(idx, kFrameBuf, index);
    EXPECT_EQ(completes(), 2);
}

// A camera that never answers frame-complete packets: the entries kept for
// them stay bounded, the newest kept.
TEST_F(MorvikReader, UnansweredCompletionsStayBounded) {
    int idx = loginClient();
    ASSERT_GE(idx, 0);
    uint32_t index;
    // Goes 100 past the limit. Each frame is read at once, so only the unanswered completions pile
    // up.
    const uint32_t frames = kMaxCompleteEntries + 100;
    for (uint32_t f = 0; f < frames; ++f) {
        frame(f, 200);
        ASSERT_EQ(read(idx, kFrameBuf, index), 200);
    }
    Record &r = *recordAt(idx);
    EXPECT_EQ(r.completeQueue.count(), kMaxCompleteEntries);
    // The lowest frame left is 100, so the entries of frames 0 to 99, the oldest, were the ones
    // dropped.
    EXPECT_EQ(r.completeQueue.minFrame(), frames - kMaxCompleteEntries);
}

TEST_F(MorvikAudio, UnansweredCompletionsStayBounded) {
    int idx = loginClient();
    ASSERT_GE(idx, 0);
    uint32_t frame;
    for (uint32_t f = 0; f < kMaxCompleteEntries + 100; ++f) {
        net.deliverNow(kClientSid, 0, audio(f, wire::kOpAudioData2));
        ASSERT_GT(read(idx, frame), 0);
    }
    EXPECT_EQ(recordAt(idx)->audioCompleteQueue.count(), kMaxCompleteEntries);
}

TEST_F(MorvikStream, AudioAloneOnTheVideoPathLeavesVideoQueued) {
    int client = -1, server = -1;
    connect(true, client, server);
    char data[1024];
    uint32_t frame;
    // The first audio read starts the slots afresh, so it has to come before the audio is sent.
    EXPECT_EQ(avRecvAudioData(client, data, sizeof data, nullptr, 0, &frame), AV_ER_DATA_NOREADY);
    const std::string a = "only-audio";
    uint8_t info[16] = {};
    ASSERT_EQ(avSendAudioData(server, a.data(), static_cast<int>(a.size()), info, 16), 0);
    const std::vector<char> v = makeFrame(1, 3000);
    ASSERT_EQ(avSendFrameData(server, v.data(), static_cast<int>(v.size()), info, 16), 0);
    int n = AV_ER_DATA_NOREADY;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (n == AV_ER_DATA_NOREADY && std::chrono::steady_clock::now() < until) {
        // Only the audio reader runs in this loop. It has to fetch its frame from the video path
        // without help from the video reader.
        std::this_thread::sleep_for(Ms(15));
        n = avRecvAudioData(client, data, sizeof data, nullptr, 0, &frame);
    }
    ASSERT_EQ(n, static_cast<int>(a.size()));
    EXPECT_EQ(std::string(data, a.size()), a);
    // The video frame behind it is still there for the video reader.
    ASSERT_TRUE(net.waitIdle(10000));
    for (int i = 0; i < 5; ++i)
        avRecvAudioData(client, data, sizeof data, nullptr, 0, &frame);
    std::vector<char> buf(kFrameBuf);
    int actual, expected, infoLen;
    uint32_t index;
    char vinfo[16];
    // Getting the full size back shows that the audio reads neither took the video frame nor
    // removed blocks from it.
    EXPECT_EQ(avRecvFrameData2(client, buf.data(), kFrameBuf, &actual, &expected, vinfo, 16,
                               &infoLen, &index),
              static_cast<int>(v.size()));
}
