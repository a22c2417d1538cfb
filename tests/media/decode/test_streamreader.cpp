/*
 * Drives StreamReader over fixture files: opening picks a stream per type with its decoder,
 * reading yields packets that can be told apart by type, seeking refuses times outside the file,
 * and timestamps can be shifted so that a stream starts at zero. A helper reads a whole file into
 * plain records, so passes with and without the shift can be compared packet by packet. The exact
 * shifting rules are checked on packets made by hand.
 */
#include "mediatestsupport.h"
#include "zostreamreader.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Stamp {
    int stream;
    int64_t pts;
    int64_t dts;
};

// The rebase choice is made before open. A failed open gives an empty list, so callers check sizes
// before they compare, or a loop over nothing would pass.
std::vector<Stamp> readAll(const char *fixture, bool rebase) {
    StreamReader r;
    r.setRebaseTimestamps(rebase);
    std::vector<Stamp> out;
    if (r.open(fixturePath(fixture).c_str()) < 0)
        return out;
    AVPacket *p = av_packet_alloc();
    while (r.readPacket(p) >= 0) {
        out.push_back({p->stream_index, p->pts, p->dts});
        // The numbers are copied out above, so the packet's buffer can be released before the same
        // packet is filled again.
        av_packet_unref(p);
    }
    av_packet_free(&p);
    return out;
}

TEST(StreamReaderTest, OpensStreamsAndTheirDecoders) {
    StreamReader r;
    ASSERT_EQ(r.open(fixturePath("av.mp4").c_str()), 0);
    ASSERT_NE(r.videoStream(), nullptr);
    ASSERT_NE(r.audioStream(), nullptr);
    EXPECT_EQ(r.subtitleStream(), nullptr);
    EXPECT_TRUE(avcodec_is_open(r.videoContext()));
    EXPECT_TRUE(avcodec_is_open(r.audioContext()));
    EXPECT_EQ(r.videoContext()->width, 160);
    EXPECT_NEAR(r.duration(), 2.0, 0.05);
    // No packet has been read yet, which is reported as -1 rather than as 0.0, a valid position.
    EXPECT_DOUBLE_EQ(r.position(), -1.0);

    AVPacket *p = av_packet_alloc();
    int video = 0, audio = 0;
    while (r.readPacket(p) >= 0) {
        video += r.isVideoPacket(p);
        audio += r.isAudioPacket(p);
        EXPECT_FALSE(r.isSubtitlePacket(p));
        av_packet_unref(p);
    }
    av_packet_free(&p);
    // Two seconds at 25 frames per second give 50 packets.
    EXPECT_EQ(video, 50);
    EXPECT_GT(audio, 50);
    EXPECT_GT(r.position(), 1.8);
    EXPECT_EQ(r.close(), 0);
    EXPECT_EQ(r.videoStream(), nullptr);
    EXPECT_EQ(r.videoContext(), nullptr);
}

TEST(StreamReaderTest, UnopenableSourceFailsAndReaderStaysUsable) {
    // The count is compared with this starting value, not with zero, so users held elsewhere in
    // the process do not matter.
    const int users = ffmpegUsers();
    StreamReader r;
    EXPECT_LT(r.open("/nonexistent/clip.mp4"), 0);
    EXPECT_EQ(r.formatContext(), nullptr);
    EXPECT_EQ(ffmpegUsers(), users);
    EXPECT_EQ(r.seek(0.0, 0), -1);
    AVPacket *p = av_packet_alloc();
    EXPECT_LT(r.readPacket(p), 0);
    av_packet_free(&p);
    // A second open on the same reader replaces the first one's state.
    ASSERT_EQ(r.open(fixturePath("hevc.mp4").c_str()), 0);
    ASSERT_EQ(r.open(fixturePath("tone.m4a").c_str()), 0);
    EXPECT_EQ(r.videoStream(), nullptr);
    EXPECT_NE(r.audioStream(), nullptr);
    // Two opens in a row still count as one user, so the second must have given back what the
    // first one took.
    EXPECT_EQ(ffmpegUsers(), users + 1);
    r.close();
    EXPECT_EQ(ffmpegUsers(), users);
}

TEST(StreamReaderTest, SeekBounds) {
    StreamReader r;
    ASSERT_EQ(r.open(fixturePath("av.mp4").c_str()), 0);
    const double d = r.duration();
    struct Case {
        double at;
        bool attempted;
    } cases[] = {{-0.001, false}, {0.0, true}, {1.0, true}, {d, true}, {d + 0.001, false}};
    for (const Case &c : cases) {
        const int got = r.seek(c.at, AVSEEK_FLAG_BACKWARD);
        if (c.attempted)
            EXPECT_GE(got, 0) << c.at;
        else
            EXPECT_EQ(got, -1) << c.at;
    }
    // After a seek to 1.0 s reading goes on from a key frame at or before it.
    ASSERT_GE(r.seek(1.0, AVSEEK_FLAG_BACKWARD), 0);
    AVPacket *p = av_packet_alloc();
    // The loop ends with the first video packet still held, because its time is needed below; only
    // packets of other types are released here.
    while (r.readPacket(p) >= 0 && !r.isVideoPacket(p))
        av_packet_unref(p);
    // pts counts ticks of the stream's time base, so the product is in seconds.
    const double t = p->pts * av_q2d(r.videoStream()->time_base);
    EXPECT_LE(t, 1.0);
    // The lower bound shows that the seek moved at all; reading from the start of the file would
    // give a time near 0.
    EXPECT_GE(t, 0.5);
    av_packet_free(&p);
}

TEST(StreamReaderTest, LaterStreamOfATypeReplacesTheEarlier) {
    StreamReader r;
    ASSERT_EQ(r.open(fixturePath("twoaudio.mkv").c_str()), 0);
    ASSERT_NE(r.audioStream(), nullptr);
    // Stream 0 is the video, 1 the first audio and 2 the second, which wins.
    EXPECT_EQ(r.audioStream()->index, 2);
    EXPECT_EQ(r.audioContext()->sample_rate, 22050);
    // Packets of the replaced stream are neither audio nor video.
    AVPacket p = {};
    // A zeroed packet on the stack owns no buffer, so it needs no release.
    p.stream_index = 1;
    EXPECT_FALSE(r.isAudioPacket(&p));
    EXPECT_FALSE(r.isVideoPacket(&p));
    // No stream duration in this container: the container's is used.
    EXPECT_NEAR(r.duration(), 1.0, 0.1);
}

TEST(StreamReaderTest, StreamWithoutStartTimeKeepsItsTimestamps) {
    // A raw H.264 stream has no container to state a start time. Nothing may be subtracted then,
    // so both passes must agree on each stamp.
    const auto plain = readAll("clip.h264", false);
    const auto rebased = readAll("clip.h264", true);
    ASSERT_EQ(plain.size(), 12u);
    ASSERT_EQ(rebased.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(rebased[i].pts, plain[i].pts);
        EXPECT_EQ(rebased[i].dts, plain[i].dts);
    }
}

TEST(StreamReaderTest, RebaseRules) {
    StreamReader r;
    ASSERT_EQ(r.open(fixturePath("twoaudio.mkv").c_str()), 0);
    const int64_t videoStart = r.videoStream()->start_time;
    const int64_t audioStart = r.audioStream()->start_time;
    // With a start of zero the shift would change nothing and the table below would prove little.
    ASSERT_GT(videoStart, 0);
    ASSERT_GT(audioStart, 0);
    const int64_t none = AV_NOPTS_VALUE;
    // Before any packet is read, a stream's first decoding time is its start.
    struct Case {
        // The start is taken off whichever stamps are present, so start + 40 becomes 40. A missing
        // pts is filled from the dts: none with start + 80 gives 80 and 80. A missing dts stays
        // missing.
        int stream;
        int64_t pts, dts;
        int64_t wantPts, wantDts;
    } cases[] = {
        {0, videoStart + 40, videoStart, 40, 0},
        {0, none, videoStart + 80, 80, 80},
        {0, videoStart + 40, none, 40, none},
        {0, none, none, none, none},
        {2, audioStart + 23, audioStart + 23, 23, 23},
        {1, 500, 400, 500, 400}, // the replaced audio stream: untouched
        {7, 500, 400, 500, 400}, // no such stream
    };
    for (const Case &c : cases) {
        AVPacket p = {};
        p.stream_index = c.stream;
        p.pts = c.pts;
        p.dts = c.dts;
        r.rebaseTimestamps(&p);
        EXPECT_EQ(p.pts, c.wantPts) << c.stream << " " << c.pts << " " << c.dts;
        EXPECT_EQ(p.dts, c.wantDts) << c.stream << " " << c.pts << " " << c.dts;
    }
}

TEST(StreamReaderTest, ReadPacketsStartNearZeroWhenRebased) {
    const auto plain = readAll("twoaudio.mkv", false);
    const auto rebased = readAll("twoaudio.mkv", true);
    ASSERT_EQ(plain.size(), rebased.size());
    ASSERT_FALSE(plain.empty());
    bool firstVideo = true;
    for (size_t i = 0; i < plain.size(); ++i) {
        // Audio is passed over because it is shifted by its own start, not by the video's.
        if (rebased[i].stream != 0)
            continue;
        if (firstVideo) {
            EXPECT_EQ(rebased[i].dts, 0);
            EXPECT_EQ(rebased[i].pts, 0);
            firstVideo = false;
        }
        // The same 64 ticks come off each video packet, so the distances between pictures stay as
        // they were.
        EXPECT_EQ(plain[i].pts - rebased[i].pts, 64);
    }
    // Still true would mean that no video packet was met and the loop checked nothing.
    EXPECT_FALSE(firstVideo);
}

} // namespace
