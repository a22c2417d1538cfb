// Client login over the session fake, time driven by hand.
#include "morvik_fixture.h"

using namespace morvik;
using namespace morvik::test;

namespace {

// Runs the client's blocking login against a scripted raw server on a fake session, and checks the
// result codes, the login packets written and the state of the records. A typical test picks the
// manual clock, installs the server, then sets what the login will meet (a silent server, relay
// mode, an older peer protocol) before it calls the start. After the call returns, loginPackets
// filters what the fake session recorded, so the number, size, timing and content of the packets
// can be judged.
std::vector<Written> loginPackets(const FakeSession &net) {
    std::vector<Written> out;
    // The size test comes first: it keeps the two index reads in bounds and leaves out anything
    // under 24 bytes.
    for (const Written &w : net.written(kClientSid))
        if (w.bytes.size() >= 24 && w.bytes[0] == 0 && w.bytes[1] == wire::kOpLogin)
            out.push_back(w);
    return out;
}

} // namespace

class MorvikClientLogin : public MorvikTest {};

TEST_F(MorvikClientLogin, LogsInAndTakesTheAnswer) {
    useManualClock();
    rawServer();
    uint32_t service = 0;
    int granted = -1;
    int idx = avClientStart2(kClientSid, "admin", "pw", 3, &service, 0, &granted);
    ASSERT_GE(idx, 0);
    EXPECT_EQ(service, 0x77u);
    EXPECT_EQ(granted, 1);
    EXPECT_EQ(loginPackets(net).size(), 1u);
    Record &r = *recordAt(idx);
    EXPECT_EQ(r.peerVer.load(), 8);
    EXPECT_TRUE(r.audioV2Possible.load());
    EXPECT_TRUE(r.audioWithVideo.load());
    EXPECT_TRUE(net.hasCloseCb(kClientSid, 0));
    // Stopping has to free the record and also take the receive callback off the session's
    // channel.
    avClientStop(idx);
    EXPECT_FALSE(recordAt(idx)->inUse.load());
    EXPECT_FALSE(net.hasRecvCb(kClientSid, 0));
}

TEST_F(MorvikClientLogin, ResultCodes) {
    struct Case {
        uint8_t result;
        int want;
    };
    // Result 3 has a code of its own, 1 gives the general rejection.
    for (Case c : {Case{3, AV_ER_WRONG_ACCPWD}, Case{1, AV_ER_LOGIN_REJECTED}}) {
        SCOPED_TRACE(c.result);
        useManualClock();
        rawServer(c.result);
        EXPECT_EQ(avClientStart2(kClientSid, "admin", "bad", 3, nullptr, 0, nullptr), c.want);
        // A failed start leaves no record behind.
        for (int i = 0; i < lib().count; ++i)
            EXPECT_FALSE(recordAt(i)->inUse.load());
    }
}

TEST_F(MorvikClientLogin, SilentPeerGets32PacketsThenTimeout) {
    useManualClock();
    rawServer();
    answerLogin = false;
    const uint32_t t0 = clock.nowMs();
    // One packet every 100 ms with a time-out of 3 s: they leave at 0, 100, ... 3100 ms, which
    // makes 32, the last one past the nominal 3000.
    EXPECT_EQ(avClientStart2(kClientSid, "admin", "pw", 3, nullptr, 0, nullptr), AV_ER_TIMEOUT);
    auto pk = loginPackets(net);
    ASSERT_EQ(pk.size(), 32u);
    for (std::size_t i = 0; i < pk.size(); ++i)
        EXPECT_EQ(msSince(pk[i].atMs, t0), 100u * i) << i; // across the clock's wrap
    // The same login id in every packet.
    EXPECT_EQ(wire::decodeHead(pk.front().bytes.data()).nSerialNo,
              wire::decodeHead(pk.back().bytes.data()).nSerialNo);
}

TEST_F(MorvikClientLogin, TimeoutZeroSendsOnceAndWaitsOneRoundTrip) {
    useManualClock();
    rawServer();
    answerLogin = false;
    // Relay mode accounts for the 400 ms below; the silent-peer test, which sets no mode, re-sends
    // every 100 ms.
    net.setMode(kClientSid, kModeRelay);
    const uint32_t t0 = clock.nowMs();
    EXPECT_EQ(avClientStart(kClientSid, "admin", "pw", 0, nullptr, 0), AV_ER_TIMEOUT);
    EXPECT_EQ(loginPackets(net).size(), 1u);
    EXPECT_EQ(msSince(clock.nowMs(), t0), 400u);
}

TEST_F(MorvikClientLogin, FieldLengthByPeerVersion) {
    struct Case {
        const char *name;
        uint8_t mode;
        int proto;
        uint32_t lib;
        std::size_t packet;
    };
    // The packet size shows which field length was chosen. In P2P mode the remote protocol
    // decides, between 8 and 9. In relay mode the library version decides: the relay rows pair
    // protocol 20 with the old library and 0 with the new one, so a choice made by protocol would
    // get both wrong.
    const Case cases[] = {
        {"protocol 8", kModeP2P, 8, 0, 80},
        {"protocol 9", kModeP2P, 9, 0, 562},
        {"relay old library", kModeRelay, 20, 0x010D04FF, 80},
        {"relay new library", kModeRelay, 0, 0x010D0500, 562},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        net.setMode(kClientSid, c.mode);
        net.setRemoteProtocol(kClientSid, c.proto);
        net.setPeerLibraryVersion(kClientSid, c.lib);
        int idx = loginClient();
        ASSERT_GE(idx, 0);
        auto pk = loginPackets(net);
        ASSERT_FALSE(pk.empty());
        // The last packet is the one of this case, whatever earlier cases left in the list.
        EXPECT_EQ(pk.back().bytes.size(), c.packet);
        avClientStop(idx);
    }
}

TEST_F(MorvikClientLogin, PasswordTooLongForShortFieldsSendsNothing) {
    useManualClock();
    rawServer();
    net.setRemoteProtocol(kClientSid, 8);
    // Sixteen characters are one too many for the short fields, while the fifteen tried below
    // still log in. The refusal comes before any login packet, and the peer hears of it through
    // the session's error report.
    EXPECT_EQ(avClientStart2(kClientSid, "admin", "0123456789abcdef", 3, nullptr, 0, nullptr),
              AV_ER_ACCPWD_TOO_LONG);
    EXPECT_TRUE(net.written(kClientSid).empty());
    auto errs = net.errorsSent(kClientSid);
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_EQ(errs[0].first, AV_ER_ACCPWD_TOO_LONG);
    int idx = avClientStart2(kClientSid, "admin", "0123456789abcde", 3, nullptr, 0, nullptr);
    EXPECT_GE(idx, 0);
}

TEST_F(MorvikClientLogin, SecondStartOnThePairIsRefusedAndReported) {
    int idx = loginClient(5);
    ASSERT_GE(idx, 0);
    EXPECT_EQ(avClientStart2(kClientSid, "admin", "pw", 3, nullptr, 5, nullptr),
              AV_ER_VEXO_CHANNEL_IN_USE);
    auto errs = net.errorsSent(kClientSid);
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_EQ(errs[0].first, AV_ER_VEXO_CHANNEL_IN_USE);
    EXPECT_EQ(errs[0].second, "avClientStart2");
    // Another channel of the same session is a different pair.
    EXPECT_GE(avClientStart2(kClientSid, "admin", "pw", 3, nullptr, 6, nullptr), 0);
}

TEST_F(MorvikClientLogin, ExitDuringLoginEndsIt) {
    useManualClock();
    rawServer();
    answerLogin = false;
    // The hook lets the exit arrive while the start call is still blocked.
    onSleep = [&] {
        if (logins == 5)
            avClientExit(kClientSid, 0);
    };
    // 20000 s is the playback channel's login time-out.
    EXPECT_EQ(avClientStart2(kClientSid, "admin", "pw", 20000, nullptr, 0, nullptr),
              AV_ER_CLIENT_EXIT);
    // One more login is counted after the exit was asked for at five, then the start gives up.
    EXPECT_EQ(logins.load(), 6);
    for (int i = 0; i < lib().count; ++i)
        EXPECT_FALSE(recordAt(i)->inUse.load());
}

TEST_F(MorvikClientLogin, ExitBeforeTheStartDoesNotAbortIt) {
    // An exit with no login under way must not be remembered, or the next start on this session
    // and channel would end at once with AV_ER_CLIENT_EXIT.
    avClientExit(kClientSid, 0); // the previous connection's disconnect
    EXPECT_GE(loginClient(), 0);
}

TEST_F(MorvikClientLogin, ExitWithNoRecordAndBadArgumentsAreHarmless) {
    avClientExit(kClientSid, 9);
    avClientExit(-1, 0);
    avClientExit(1 << 20, 0);
    avClientStop(-1);
    avClientStop(lib().count);
    avClientStop(0); // free record
    EXPECT_EQ(avClientStart2(-1, "a", "b", 1, nullptr, 0, nullptr), AV_ER_INVALID_ARG);
    // Unlike -1, 77 passes as an argument and gets the session layer's own code for an unknown id.
    EXPECT_EQ(avClientStart2(77, "a", "b", 1, nullptr, 0, nullptr), kSessInvalidSid);
}

TEST_F(MorvikClientLogin, NoFreeChannelIsReported) {
    useManualClock();
    rawServer();
    // The loop takes every record. Channel 200 is not among those it used, so the start after it
    // can fail only for want of a record, not because the pair is taken.
    for (int ch = 0; ch < lib().count; ++ch)
        ASSERT_GE(avClientStart2(kClientSid, "admin", "pw", 3, nullptr, static_cast<uint8_t>(ch),
                                 nullptr),
                  0);
    EXPECT_EQ(avClientStart2(kClientSid, "admin", "pw", 3, nullptr, 200, nullptr),
              AV_ER_NO_FREE_CHANNEL);
    EXPECT_EQ(net.errorsSent(kClientSid).back().first, AV_ER_NO_FREE_CHANNEL);
}

TEST_F(MorvikClientLogin, OldResponseDecidesAudioFromTheSession) {
    useManualClock();
    rawServer(0, false);
    net.setRemoteProtocol(kClientSid, 16);
    int idx = avClientStart2(kClientSid, "admin", "pw", 3, nullptr, 0, nullptr);
    ASSERT_GE(idx, 0);
    // With this older answer the record holds the default capabilities, and the session's
    // protocol, here 16, rules the newer audio out.
    EXPECT_FALSE(recordAt(idx)->audioV2Possible.load());
    EXPECT_EQ(recordAt(idx)->login.peerCap.caps[0], wire::defaultCapability().caps[0]);
}
