// A camera of the fleet on a real relay, reached by a plain client through
// the session layer and the AV library.
#include "fleet_fixture.h"
#include "test_times.h"
#include "vexolink_test.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace camsim;
using namespace zoctrl;
using namespace std::chrono;

namespace {

// The process id in the name keeps test programs running side by side from sharing a log.
std::string tempPath(const char *what) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "/tmp/camsim-e2e-%d-%s", static_cast<int>(getpid()), what);
    return buf;
}

// Reads the file from the start on every call, so a polling caller sees lines added since. A file
// that does not exist yet gives an empty list, the same as no match.
std::vector<std::string> logLines(const std::string &path, const std::string &needle) {
    std::ifstream in(path);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line))
        if (line.find(needle) != std::string::npos)
            out.push_back(line);
    return out;
}

// Tests the condition before the clock, so it is tried at least once even with a timeout of 0, and
// once more after the last sleep.
template <typename F> bool waitUntil(F done, int timeoutMs) {
    const auto until = steady_clock::now() + milliseconds(timeoutMs);
    while (!done()) {
        if (steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
}

// Gives each test its own log file and network name through the options. A test adds its own
// settings first and then calls startFleet(), so that the cameras are created with them.
class CamsimE2E : public CamsimFleetTest {
protected:
    void SetUp() override {
        CamsimFleetTest::SetUp();
        logPath = tempPath("log.jsonl");
        // A file left by an earlier process with the same id would add its lines to the counts
        // made here.
        std::remove(logPath.c_str());
        options.logPath = logPath;
        options.base.ssid = "camsim-net";
    }
    void TearDown() override {
        CamsimFleetTest::TearDown();
        std::remove(logPath.c_str());
    }

    std::string logPath;
};

} // namespace

TEST_F(CamsimE2E, AnswersEveryRequestWithTheConfiguredValues) {
    options.base.model = "QX-9";
    // Four different bytes, so a reply packed in the wrong byte order cannot decode to the same
    // number.
    options.base.version = 0x02030405;
    options.base.sdTotalMB = 64000;
    options.base.sdFreeMB = 1000;
    startFleet();
    connectAndLogin();

    CamsimReply t =
        client.ask(IOTYPE_USER_IPCAM_GETDEVICETYPE_REQ, IOTYPE_USER_IPCAM_GETDEVICETYPE_RESP);
    // The result of a reply is its payload size in bytes, so each size check also makes sure there
    // is enough to decode.
    ASSERT_EQ(t.result, 4);
    EXPECT_EQ(SMsgAVIoctrlGetDeviceTypeResp::decode(t.payload.data(), 4).deviceType, 1u);

    CamsimReply i = client.ask(IOTYPE_USER_IPCAM_DEVICEINFO_REQ, IOTYPE_USER_IPCAM_DEVICEINFO_RESP,
                               zeroPayload(4));
    ASSERT_EQ(i.result, 48);
    auto info = SMsgAVIoctrlDeviceInfoResp::decode(i.payload.data(), i.payload.size());
    EXPECT_EQ(info.model, "QX-9");
    EXPECT_EQ(info.version, 0x02030405u);
    EXPECT_EQ(info.total, 64000u);
    EXPECT_EQ(info.free, 1000u);

    CamsimReply w = client.ask(IOTYPE_USER_IPCAM_GETWIFI_REQ, IOTYPE_USER_IPCAM_GETWIFI_RESP_ZEB,
                               zeroPayload(4));
    ASSERT_GT(w.result, 84);
    auto wifi = SMsgAVIoctrlGetWifiResp_zeb::decode(w.payload.data(), w.payload.size());
    EXPECT_EQ(wifi.ssid, "camsim-net");
    EXPECT_EQ(wifi.ip, cam().ip);
    EXPECT_EQ(wifi.mac, cam().mac);

    EXPECT_EQ(
        client.ask(IOTYPE_USER_IPCAM_GETQUALITY_REQ, IOTYPE_USER_IPCAM_GETQUALITY_RESP).result, 8);
    EXPECT_EQ(client.ask(IOTYPE_USER_IPCAM_GETTIMEOFFSET_REQ, IOTYPE_USER_IPCAM_GETTIMEOFFSET_RESP)
                  .result,
              12);

    // Yesterday's recordings, one an hour.
    CamsimReply e =
        client.ask(IOTYPE_USER_IPCAM_LISTEVENT_REQ_ZEB, IOTYPE_USER_IPCAM_LISTEVENT_RESP_ZEB,
                   listRangeRequest(localAt(1, 0, 0), localAt(1, 23, 59, 59)));
    ASSERT_GT(e.result, 0);
    auto list = SMsgAVIoctrlListEventResp_ZEB::decode(e.payload.data(), e.payload.size());
    // The count comes from the reply's header and the events from the entries behind it. Both are
    // compared, because a camera can send a count that does not match its entries, as the
    // EventCountLie fault does.
    EXPECT_EQ(list.count, 24);
    EXPECT_EQ(list.events.size(), 24u);

    CamsimReply f =
        client.ask(IOTYPE_USER_IPCAM_FORMATEXTSTORAGE_REQ, IOTYPE_USER_IPCAM_FORMATEXTSTORAGE_RESP);
    ASSERT_EQ(f.result, 8);
    EXPECT_EQ(f.payload[4], 0);
    // Asks again to see that the format had an effect: the free space rises from the configured
    // 1000 to the full 64000.
    i = client.ask(IOTYPE_USER_IPCAM_DEVICEINFO_REQ, IOTYPE_USER_IPCAM_DEVICEINFO_RESP);
    EXPECT_EQ(SMsgAVIoctrlDeviceInfoResp::decode(i.payload.data(), i.payload.size()).free, 64000u);
}

TEST_F(CamsimE2E, LogHoldsTheExactPanTiltBytes) {
    startFleet();
    connectAndLogin();
    SMsgAVIoctrlPtzCmd cmd;
    cmd.control = 3;
    // The channel is the number the AV library gave at login, so the expected log text further
    // down has to be built from it at run time.
    cmd.channel = static_cast<uint8_t>(client.index());
    ASSERT_EQ(client.send(IOTYPE_USER_IPCAM_PTZ_COMMAND, cmd.encode()), 0);
    ASSERT_EQ(client.send(IOTYPE_USER_IPCAM_KEEPALIVE), 0);
    // Acknowledged means received; the camera logs it as it takes it.
    for (int i = 0; i < 250 && logLines(logPath, "\"type\":2051").empty(); ++i)
        std::this_thread::sleep_for(milliseconds(20));
    auto lines = logLines(logPath, "\"event\":\"ioctrl\"");
    ASSERT_EQ(lines.size(), 2u);
    char expect[64];
    // Eight bytes in hex: control 3 comes first, then a 01 that the command holds without the test
    // setting it, and the channel is the sixth byte. With channel 0 the text is 0301000000000000.
    // The channel is printed as one digit, so this holds for indexes up to 15.
    std::snprintf(expect, sizeof expect, "\"payload\":\"03010000000%x0000\"", client.index());
    EXPECT_NE(lines[0].find("\"name\":\"IOTYPE_USER_IPCAM_PTZ_COMMAND\""), std::string::npos);
    EXPECT_NE(lines[0].find(expect), std::string::npos) << lines[0];
    // The bytes were not only logged but acted on: control 3 leaves the pan position at -1.
    EXPECT_EQ(fleet->camera(0).model().ptzState().pan, -1);
    EXPECT_EQ(logLines(logPath, "\"event\":\"login\"").size(), 1u);
}

// Each fault switch as a client sees it.
TEST_F(CamsimE2E, LoginFaults) {
    startFleet();
    Camera &c = fleet->camera(0);
    // The password used below is the right one, so the refusal can come only from the fault.
    c.faults().set(Fault::WrongPassword, true);
    ASSERT_GE(client.connect(cam().uid), 0);
    EXPECT_EQ(client.login(cam().password, 2), AV_ER_WRONG_ACCPWD);
    // Each phase needs a new session, and connect() overwrites the stored number, so the old
    // session is closed first.
    client.close();

    c.faults().set(Fault::WrongPassword, false);
    c.faults().set(Fault::NoLoginAnswer, true);
    ASSERT_GE(client.connect(cam().uid), 0);
    auto t0 = steady_clock::now();
    EXPECT_EQ(client.login(cam().password, 1), AV_ER_TIMEOUT);
    // The login was given 1 s. The lower bound, with 100 ms of slack, tells a real wait for an
    // answer from a call that failed at once.
    EXPECT_GE(steady_clock::now() - t0, milliseconds(900));
    client.close();

    c.faults().set(Fault::NoLoginAnswer, false);
    // With both switches off again the same camera must accept a normal login, so the faults leave
    // nothing behind.
    connectAndLogin();
}

// A guess after a refusal is refused on the same session, whatever the
// password; a few refusals close the session, which the log shows. A new
// session with the right password then gets in.
TEST_F(CamsimE2E, GuessingAPasswordIsLimited) {
    startFleet();
    ASSERT_GE(client.connect(cam().uid), 0);
    EXPECT_EQ(client.login("wrong", 3), AV_ER_WRONG_ACCPWD);
    // The right password gets the same answer as a wrong one here, so a guesser cannot tell that
    // this guess was correct.
    EXPECT_EQ(client.login(cam().password, 4), AV_ER_WRONG_ACCPWD);
    // Any failure will do for the third try, since it may meet another refusal or a session that
    // the camera has already closed.
    EXPECT_LT(client.login(cam().password, 5), 0);
    EXPECT_TRUE(waitUntil([&] { return !logLines(logPath, "\"login-limit\"").empty(); }, 5000));
    const auto checks = logLines(logPath, "\"login-check\"");
    ASSERT_FALSE(checks.empty());
    // The lines were collected before the new session below, so they cover the refused one only.
    // None may say accepted, not even for the try with the right password.
    for (const std::string &line : checks)
        EXPECT_NE(line.find("\"accepted\":0"), std::string::npos) << line;
    client.close();
    ASSERT_GE(client.connect(cam().uid), 0);
    EXPECT_GE(client.login(cam().password, 5), 0);
}

// Sessions that never log in: a source holds at most three at once, and
// each is closed a few seconds after it was opened.
TEST_F(CamsimE2E, IdleSessionsAreBoundedAndClosed) {
    startFleet();
    std::vector<std::unique_ptr<CamsimClient>> idle;
    for (int i = 0; i < 5; ++i) {
        // Held by pointer because the destructor closes the session: storing the clients by value
        // would copy them as the vector grows, and destroying the old copies would end the
        // sessions under test.
        idle.push_back(std::make_unique<CamsimClient>());
        const int r = idle.back()->connect(cam().uid);
        // The fourth and fifth are closed as soon as they are accepted,
        // which may be before the connect has returned.
        if (i < 3) {
            ASSERT_GE(r, 0);
        }
    }
    EXPECT_TRUE(
        waitUntil([&] { return logLines(logPath, "too many sessions").size() == 2; }, 5000));
    // The three kept are closed once their login time is up.
    EXPECT_TRUE(waitUntil(
        [&] {
            // Counts the clients that did connect and whose session still reports 0. Those with a
            // negative number never got a session and are passed over.
            int open = 0;
            for (auto &c : idle)
                open += c->sid() >= 0 && VEXO_Check_Session_Status(c->sid()) == 0;
            return open == 0;
        },
        12000));
    // Drops what is left of the idle clients, then shows that the source is not shut out for good:
    // a normal login works again.
    idle.clear();
    connectAndLogin();
}

TEST_F(CamsimE2E, ReplyFaults) {
    startFleet();
    connectAndLogin();
    FaultSet &f = fleet->camera(0).faults();
    struct Case {
        Fault fault;
        uint32_t request, reply;
        int size;
    } cases[] = {
        {Fault::ShortDeviceType, IOTYPE_USER_IPCAM_GETDEVICETYPE_REQ,
         IOTYPE_USER_IPCAM_GETDEVICETYPE_RESP, 3},
        {Fault::ShortDeviceInfo, IOTYPE_USER_IPCAM_DEVICEINFO_REQ,
         IOTYPE_USER_IPCAM_DEVICEINFO_RESP, 20},
    };
    // A shortened reply is still delivered, just with fewer bytes: 3 instead of 4 for the device
    // type and 20 instead of 48 for the device info. Each fault is switched off before the next so
    // that every case meets only its own.
    for (const Case &c : cases) {
        f.set(c.fault, true);
        EXPECT_EQ(client.ask(c.request, c.reply).result, c.size) << faultName(c.fault);
        f.set(c.fault, false);
    }

    f.set(Fault::NoSdCard, true);
    CamsimReply i = client.ask(IOTYPE_USER_IPCAM_DEVICEINFO_REQ, IOTYPE_USER_IPCAM_DEVICEINFO_RESP);
    EXPECT_EQ(SMsgAVIoctrlDeviceInfoResp::decode(i.payload.data(), i.payload.size()).total, 0u);
    f.set(Fault::NoSdCard, false);

    f.set(Fault::EventCountLie, true);
    CamsimReply e =
        client.ask(IOTYPE_USER_IPCAM_LISTEVENT_REQ_ZEB, IOTYPE_USER_IPCAM_LISTEVENT_RESP_ZEB,
                   listRangeRequest(localAt(3, 0, 0), time(nullptr)));
    ASSERT_GE(e.result, 4);
    auto list = SMsgAVIoctrlListEventResp_ZEB::decode(e.payload.data(), e.payload.size());
    // The header claims three events more than follow, while the size fits the real ones: 4 bytes
    // plus 8 for each. With 5 events the reply has 44 bytes and a count of 8.
    EXPECT_EQ(list.count, list.events.size() + 3);
    EXPECT_EQ(static_cast<size_t>(e.result), 4 + 8 * list.events.size());
    f.set(Fault::EventCountLie, false);

    // A start for a time with a recording, refused by the fault.
    f.set(Fault::PlaybackFail, true);
    CamsimReply p =
        client.ask(IOTYPE_USER_IPCAM_PLAYRECORD_REQ, IOTYPE_USER_IPCAM_PLAYRECORD_RESP,
                   SMsgAVIoctrlPlayRecordReq::start(dayTime(localAt(1, 10, 1))).encode());
    // A refused start is still a complete reply of 8 bytes that names the start command. Only its
    // result differs: -1, where a successful start gives a channel of 1 or more.
    ASSERT_EQ(p.result, 8);
    auto pr = SMsgAVIoctrlPlayRecordResp::decode(p.payload.data(), 8);
    EXPECT_EQ(pr.command, PLAYRECORD_CMD_START);
    EXPECT_EQ(pr.result, -1);
}

TEST_F(CamsimE2E, DropAndSilence) {
    startFleet();
    connectAndLogin();
    FaultSet &f = fleet->camera(0).faults();
    f.set(Fault::Silent, true);
    EXPECT_EQ(client.ask(IOTYPE_USER_IPCAM_GETDEVICETYPE_REQ, IOTYPE_USER_IPCAM_GETDEVICETYPE_RESP)
                  .result,
              AV_ER_TIMEOUT);
    f.set(Fault::Silent, false);
    std::ostringstream out;
    EXPECT_TRUE(fleet->command("drop 1", out));
    EXPECT_EQ(out.str(), "ok\n");
    // Waits for the type that the silenced request asked for, so a late answer to it would show up
    // here in place of the remote close.
    CamsimReply r = client.await(IOTYPE_USER_IPCAM_GETDEVICETYPE_RESP, 3000);
    EXPECT_EQ(r.result, AV_ER_SESSION_CLOSE_BY_REMOTE);
    client.close();
    // The camera takes new sessions after a drop.
    connectAndLogin();
    EXPECT_EQ(client.ask(IOTYPE_USER_IPCAM_GETDEVICETYPE_REQ, IOTYPE_USER_IPCAM_GETDEVICETYPE_RESP)
                  .result,
              4);
}

TEST_F(CamsimE2E, SlowAndMissingAcknowledgements) {
    // Faults the environment set stay under the switches.
    VexoFaultConfig env{};
    // A small jitter stands for a setting made from outside. It is read back at the end to show
    // that the fault switches did not wipe it.
    env.tx.jitterMs = 2;
    VEXO_Test_SetFaults(&env);
    startFleet();
    connectAndLogin();
    std::ostringstream out;
    fleet->command("fault all slow-acks on", out);
    auto t0 = steady_clock::now();
    EXPECT_EQ(client.send(IOTYPE_USER_IPCAM_KEEPALIVE), 0);
    // send() returns only when the acknowledgement has come, so a slow one shows up directly as
    // the duration of the call.
    EXPECT_GE(steady_clock::now() - t0, milliseconds(1400));
    fleet->command("fault all slow-acks off", out);
    fleet->command("fault 1 no-acks on", out);
    // Without acknowledgements the send below stays blocked, so another thread has to break it off
    // after 1.5 s. That is what the special exit code reports.
    std::thread giveUp([&] {
        std::this_thread::sleep_for(milliseconds(1500));
        avSendIOCtrlExit(client.index());
    });
    EXPECT_EQ(client.send(IOTYPE_USER_IPCAM_KEEPALIVE), AV_ER_SENDIOCTRL_EXIT);
    // Joined before going on, so the exit call is over before the next send starts. A thread that
    // is still joinable when destroyed would also end the program.
    giveUp.join();
    fleet->command("fault 1 no-acks off", out);
    EXPECT_EQ(client.send(IOTYPE_USER_IPCAM_KEEPALIVE), 0);
    VexoFaultConfig now{};
    VEXO_Test_GetFaults(&now);
    // Switching the faults off takes back only what they added: delay and loss are 0 again, the
    // jitter is still 2.
    EXPECT_EQ(now.tx.jitterMs, 2);
    EXPECT_EQ(now.tx.delayMs, 0);
    EXPECT_EQ(now.tx.loss, 0.0);
    VexoFaultConfig none{};
    // These settings belong to the process and not to the fleet, so they would carry over into the
    // tests that follow.
    VEXO_Test_SetFaults(&none);
    EXPECT_EQ(out.str(), "ok\nok\nok\nok\n");
}

TEST_F(CamsimE2E, CommandsReportErrors) {
    startFleet();
    std::ostringstream out;
    // The return value says whether to go on taking commands, not whether this one worked:
    // mistakes give true and an error text, and quit gives false.
    EXPECT_TRUE(fleet->command("fault 7 silent on", out));
    EXPECT_TRUE(fleet->command("fault 1 nonsense on", out));
    EXPECT_TRUE(fleet->command("fault 1 silent maybe", out));
    EXPECT_TRUE(fleet->command("frobnicate", out));
    EXPECT_TRUE(fleet->command("status", out));
    EXPECT_FALSE(fleet->command("quit", out));
    std::string s = out.str();
    EXPECT_NE(s.find("error: no camera 7"), std::string::npos);
    EXPECT_NE(s.find("error: unknown fault nonsense"), std::string::npos);
    EXPECT_NE(s.find("error: say on or off"), std::string::npos);
    EXPECT_NE(s.find("error: unknown command frobnicate"), std::string::npos);
    // Commands number the cameras from 1 while camera() counts from 0, so camera 1 is the one at
    // index 0.
    EXPECT_NE(s.find("camera 1 uid=" + cam().uid), std::string::npos);
}

TEST_F(CamsimE2E, TwoClientsOfOneCameraEachGetTheirReplies) {
    startFleet();
    connectAndLogin();
    CamsimClient second;
    ASSERT_GE(second.connect(cam().uid), 0);
    ASSERT_GE(second.login(cam().password), 0);
    EXPECT_NE(second.sid(), client.sid());
    // The first client is asked again after the second, to show that serving another session did
    // not redirect or break its replies.
    for (CamsimClient *c : {&client, &second, &client})
        EXPECT_EQ(
            c->ask(IOTYPE_USER_IPCAM_GETQUALITY_REQ, IOTYPE_USER_IPCAM_GETQUALITY_RESP).result, 8);
    EXPECT_EQ(fleet->camera(0).sessionCount(), 2);
    second.close();
    // The camera learns of the close on its own threads, so the count is polled for up to 250
    // times 20 ms, which is 5 s.
    for (int i = 0; i < 250 && fleet->camera(0).sessionCount() != 1; ++i)
        std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(fleet->camera(0).sessionCount(), 1);
}

TEST_F(CamsimE2E, SilentCameraLetsItsClientsTimeOutButNotOthers) {
    constexpr int kPeerTimeoutMs = 2000;
    // A short limit keeps the test quick. It is not tied to one camera, so the second session
    // lives under the same 2 s and proves that its heartbeats go on.
    VEXO_Test_SetPeerTimeout(kPeerTimeoutMs);
    options.count = 2;
    startFleet();
    connectAndLogin();
    CamsimClient other;
    const CameraConfig &cam2 = fleet->camera(1).config();
    ASSERT_GE(other.connect(cam2.uid), 0);
    ASSERT_GE(other.login(cam2.password), 0);

    // A client of a live stream, as the program would be.
    ASSERT_EQ(client.send(IOTYPE_USER_IPCAM_START), 0);
    ASSERT_EQ(client.send(IOTYPE_USER_IPCAM_AUDIOSTART), 0);
    std::ostringstream out;
    ASSERT_TRUE(fleet->command("fault 1 silent on", out));
    auto t0 = steady_clock::now();
    // Generous limit: a loaded machine may be slow to notice, never early.
    int status = 0;
    while (steady_clock::now() - t0 < seconds(20)) {
        status = VEXO_Check_Session_Status(client.sid());
        if (status < 0)
            break;
        std::this_thread::sleep_for(milliseconds(50));
    }
    auto waited = steady_clock::now() - t0;
    EXPECT_EQ(status, VEXO_ER_REMOTE_TIMEOUT_DISCONNECT);
    // The last sign of life may have come shortly before the silence was switched on, so the
    // session may end up to 200 ms early by this clock, at 1800 ms.
    EXPECT_GE(waited, milliseconds(kPeerTimeoutMs - 200));
    // The same process's other camera still heartbeats and answers.
    EXPECT_GE(VEXO_Check_Session_Status(other.sid()), 0);
    EXPECT_EQ(
        other.ask(IOTYPE_USER_IPCAM_GETDEVICETYPE_REQ, IOTYPE_USER_IPCAM_GETDEVICETYPE_RESP).result,
        4);
    other.close();

    // Back from silence, the camera takes a new session and keeps it.
    ASSERT_TRUE(fleet->command("fault 1 silent off", out));
    client.close();
    connectAndLogin();
    // Sleeps for 2500 ms, longer than the peer timeout. A session that got no heartbeats would
    // have been dropped by then.
    std::this_thread::sleep_for(milliseconds(kPeerTimeoutMs + 500));
    EXPECT_GE(VEXO_Check_Session_Status(client.sid()), 0);
    EXPECT_EQ(client.ask(IOTYPE_USER_IPCAM_GETDEVICETYPE_REQ, IOTYPE_USER_IPCAM_GETDEVICETYPE_RESP)
                  .result,
              4);
    VEXO_Test_SetPeerTimeout(0);
}

// Every message of the table sent back to back: each is acknowledged, each
// request gets its reply, in the order asked, and nothing else comes.
TEST_F(CamsimE2E, EveryMessageAcknowledgedAndRepliesComeInOrder) {
    startFleet();
    connectAndLogin();
    SMsgAVIoctrlPtzCmd ptz;
    ptz.control = 6;
    // The order matters: the play start comes before its stop, and the checks further down pick
    // replies by position. Of the 16 messages 10 have a reply, and the two for playback are at
    // indexes 6 and 7.
    const struct {
        uint32_t type;
        Bytes payload;
        uint32_t reply; // 0: none
    } table[] = {
        {IOTYPE_USER_IPCAM_GETDEVICETYPE_REQ, zeroPayload(), IOTYPE_USER_IPCAM_GETDEVICETYPE_RESP},
        {IOTYPE_USER_IPCAM_DEVICEINFO_REQ, zeroPayload(4), IOTYPE_USER_IPCAM_DEVICEINFO_RESP},
        {IOTYPE_USER_IPCAM_START, zeroPayload(), 0},
        {IOTYPE_USER_IPCAM_AUDIOSTART, zeroPayload(), 0},
        {IOTYPE_USER_IPCAM_GETQUALITY_REQ, zeroPayload(), IOTYPE_USER_IPCAM_GETQUALITY_RESP},
        {IOTYPE_USER_IPCAM_GETWIFI_REQ, zeroPayload(4), IOTYPE_USER_IPCAM_GETWIFI_RESP_ZEB},
        {IOTYPE_USER_IPCAM_PTZ_COMMAND, ptz.encode(), 0},
        {IOTYPE_USER_IPCAM_GETTIMEOFFSET_REQ, zeroPayload(), IOTYPE_USER_IPCAM_GETTIMEOFFSET_RESP},
        {IOTYPE_USER_IPCAM_LISTEVENT_REQ_ZEB,
         listRangeRequest(localAt(1, 0, 0), localAt(1, 23, 59, 59)),
         IOTYPE_USER_IPCAM_LISTEVENT_RESP_ZEB},
        {IOTYPE_USER_IPCAM_KEEPALIVE, zeroPayload(), 0},
        {IOTYPE_USER_IPCAM_AUDIOSTOP, zeroPayload(), 0},
        {IOTYPE_USER_IPCAM_STOP, zeroPayload(), 0},
        {IOTYPE_USER_IPCAM_PLAYRECORD_REQ,
         SMsgAVIoctrlPlayRecordReq::start(dayTime(localAt(1, 10, 1))).encode(),
         IOTYPE_USER_IPCAM_PLAYRECORD_RESP},
        {IOTYPE_USER_IPCAM_PLAYRECORD_REQ, SMsgAVIoctrlPlayRecordReq::stop().encode(),
         IOTYPE_USER_IPCAM_PLAYRECORD_RESP},
        {IOTYPE_USER_IPCAM_FORMATEXTSTORAGE_REQ, zeroPayload(),
         IOTYPE_USER_IPCAM_FORMATEXTSTORAGE_RESP},
        {IOTYPE_USER_IPCAM_GETDEVICETYPE_REQ, zeroPayload(), IOTYPE_USER_IPCAM_GETDEVICETYPE_RESP},
    };
    std::vector<uint32_t> expected;
    for (const auto &m : table) {
        SCOPED_TRACE(m.type);
        // No reply is read until everything is sent, so the replies have to queue up in the client
        // without being lost or reordered.
        EXPECT_EQ(client.send(m.type, m.payload), 0); // 0: acknowledged
        if (m.reply)
            expected.push_back(m.reply);
    }
    std::vector<uint32_t> got;
    std::vector<Bytes> payloads;
    auto deadline = steady_clock::now() + seconds(20);
    // Leaves room for one message more than expected. An eleventh reply would be stored and make
    // the comparison below fail, where stopping at ten would hide it.
    while (got.size() < expected.size() + 1 && steady_clock::now() < deadline) {
        uint8_t buf[1024];
        uint32_t type = 0;
        // After the last expected reply, a short look for anything extra.
        int n = avRecvIOCtrl(client.index(), &type, buf, sizeof buf,
                             got.size() < expected.size() ? 1000 : 500);
        if (n == AV_ER_TIMEOUT && got.size() >= expected.size())
            break;
        if (n < 0)
            continue;
        got.push_back(type);
        payloads.emplace_back(buf, buf + n);
    }
    EXPECT_EQ(got, expected);
    // Has to stop the test on a mismatch, because the lines below index into the list.
    ASSERT_EQ(payloads.size(), expected.size());
    // The play start gave a channel; the stop after it was confirmed.
    auto start = SMsgAVIoctrlPlayRecordResp::decode(payloads[6].data(), payloads[6].size());
    EXPECT_EQ(start.command, PLAYRECORD_CMD_START);
    EXPECT_GE(start.result, 1);
    EXPECT_EQ(SMsgAVIoctrlPlayRecordResp::decode(payloads[7].data(), payloads[7].size()).command,
              PLAYRECORD_CMD_STOP);
    // The camera logged every message, in the order sent.
    std::vector<std::string> lines;
    // The log can lag behind the acknowledgements, so it is read again until all lines are there
    // or about 5 s have passed.
    for (int i = 0; i < 250 && lines.size() < std::size(table); ++i) {
        lines = logLines(logPath, "\"event\":\"ioctrl\"");
        std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_EQ(lines.size(), std::size(table));
    // The comma after the number makes the match exact: without it a type of 205 would also be
    // found in 2051.
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_NE(lines[i].find("\"type\":" + std::to_string(table[i].type) + ","),
                  std::string::npos)
            << lines[i];
}

// A hostile client over the wire: every request short, overlong or all ones,
// a login on a channel nothing serves; the camera keeps the session and answers.
TEST_F(CamsimE2E, MalformedRequestsLeaveTheCameraServing) {
    startFleet();
    connectAndLogin();
    const uint32_t types[] = {
        IOTYPE_USER_IPCAM_PLAYRECORD_REQ,       IOTYPE_USER_IPCAM_LISTEVENT_REQ_ZEB,
        IOTYPE_USER_IPCAM_FORMATEXTSTORAGE_REQ, IOTYPE_USER_IPCAM_PTZ_COMMAND,
        IOTYPE_USER_IPCAM_DEVICEINFO_REQ,       0x7FFF};
    // Six types with three sizes give 18 messages. Size 0 has no payload at all, and 1020 is far
    // longer than the requests built elsewhere in these tests.
    for (uint32_t type : types)
        for (size_t size : {0, 3, 1020}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " size " << size);
            // The acknowledgement covers delivery only, so even a payload that makes no sense has
            // to give 0.
            EXPECT_EQ(client.send(type, Bytes(size, 0xFF)), 0);
        }
    // Nothing serves session channel 9: that login fails, the first one lives on.
    uint32_t service = 0;
    int resend = 0;
    EXPECT_LT(
        avClientStart2(client.sid(), "admin", cam().password.c_str(), 1, &service, 9, &resend), 0);
    // Replies of other types to the messages above may be waiting first; ask() skips them until
    // the device type comes.
    EXPECT_EQ(client
                  .ask(IOTYPE_USER_IPCAM_GETDEVICETYPE_REQ, IOTYPE_USER_IPCAM_GETDEVICETYPE_RESP,
                       zeroPayload())
                  .result,
              4);
    EXPECT_EQ(fleet->camera(0).sessionCount(), 1);
    EXPECT_TRUE(logLines(logPath, "session-failed").empty());
}

// A stop right behind its start is confirmed at once, also when the camera's
// playback thread had not yet begun waiting for its login.
TEST_F(CamsimE2E, StopRightAfterStartIsConfirmed) {
    startFleet();
    connectAndLogin();
    // Start and stop race against the camera's playback thread, so one round could pass by luck.
    // Repeating it on one session also shows that each stop leaves the camera ready for the next
    // start.
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(
            client.send(IOTYPE_USER_IPCAM_PLAYRECORD_REQ,
                        SMsgAVIoctrlPlayRecordReq::start(dayTime(localAt(1, 10, 1))).encode()),
            0);
        ASSERT_EQ(client.send(IOTYPE_USER_IPCAM_PLAYRECORD_REQ,
                              SMsgAVIoctrlPlayRecordReq::stop().encode()),
                  0);
        // Generous for a loaded machine; a stop held by the login wait takes 20 s.
        CamsimReply start = client.await(IOTYPE_USER_IPCAM_PLAYRECORD_RESP, 5000);
        // Both replies have the same type, so only their order and the command inside tell them
        // apart: the first one must belong to the start.
        ASSERT_EQ(start.result, 8);
        EXPECT_EQ(SMsgAVIoctrlPlayRecordResp::decode(start.payload.data(), 8).command,
                  PLAYRECORD_CMD_START);
        CamsimReply stop = client.await(IOTYPE_USER_IPCAM_PLAYRECORD_RESP, 5000);
        ASSERT_EQ(stop.result, 8);
        EXPECT_EQ(SMsgAVIoctrlPlayRecordResp::decode(stop.payload.data(), 8).command,
                  PLAYRECORD_CMD_STOP);
    }
}

// A fleet started in the same process after another one stopped serves as
// the first did, with the same cameras and with others.
TEST_F(CamsimE2E, ASecondFleetAfterTheFirstStoppedServes) {
    startFleet();
    connectAndLogin();
    client.close();
    fleet->stop();
    // Both numbers are worked out once, before the first round. Changing firstNumber inside the
    // loop therefore does not shift the second: starting from 1, the rounds would use 1 and 51.
    for (int first : {options.firstNumber, options.firstNumber + 50}) {
        SCOPED_TRACE(first);
        options.firstNumber = first;
        startFleet();
        connectAndLogin();
        // The client ends its session before the fleet stops, so the next round connects from a
        // clean state and not with a number from the old fleet.
        client.close();
        fleet->stop();
    }
}
