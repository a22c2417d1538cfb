// The quorral-camsim program itself: device codes, commands on standard
// input, bad options.
#include "camsim_client.h"
#include "camsim_lines.h"
#include "options.h"
#include "relay_fixture.h"
#include "tolvane.h"
#include "vexolink_test.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

// The cameras run in a child process while this process acts as the client. The relay is declared
// before the child, so it is destroyed after it.
TEST(CamsimProgram, PrintsDeviceCodesAndTakesCommands) {
    vexolink::test::RelayFixture relay;
    ASSERT_TRUE(relay.ok());
    TestChild child({camsimProgram(), "--count", "2", "--size", "160x90", "--pin", "1234"});
    ASSERT_TRUE(child.started());
    std::vector<CamsimCameraLine> cams;
    // True only if the number after "ready" equals the count of camera lines read before it.
    ASSERT_TRUE(readCameraLines(child, &cams, 15000));
    ASSERT_EQ(cams.size(), 2u);
    for (size_t i = 0; i < cams.size(); ++i) {
        char u[TOLVANE_OUT_SIZE] = {}, p[TOLVANE_OUT_SIZE] = {};
        // The device code has to decode to the same UID and password that the line prints in
        // clear.
        ASSERT_EQ(GetDeUIDPasswd(cams[i].code.c_str(), u, p), TOLVANE_OK) << cams[i].code;
        EXPECT_EQ(u, cams[i].uid);
        EXPECT_EQ(std::string(p), "1234");
        EXPECT_EQ(cams[i].password, "1234");
        EXPECT_EQ(cams[i].number, static_cast<int>(i + 1));
    }
    EXPECT_NE(cams[0].uid, cams[1].uid);
    const std::string uid = cams[1].uid, password = cams[1].password;
    std::string line;

    // The already-initialized code passes too, so a library left running in this process does not
    // fail the test.
    ASSERT_GE(VEXO_Initialize2(0), VEXO_ER_ALREADY_INITIALIZED);
    ASSERT_GE(avInitialize(8), 0);
    {
        // The inner block ends the client's life before the libraries are shut down below.
        CamsimClient client;
        ASSERT_GE(client.connect(uid), 0);
        ASSERT_GE(client.login(password), 0);
        EXPECT_EQ(client
                      .ask(zoctrl::IOTYPE_USER_IPCAM_GETDEVICETYPE_REQ,
                           zoctrl::IOTYPE_USER_IPCAM_GETDEVICETYPE_RESP)
                      .result,
                  4);
    }
    // The fault is addressed by UID here, while the tests below use the camera number. Waiting for
    // "ok" makes sure the fault is set before the next login, and takes that line out of the way
    // of the status output.
    ASSERT_TRUE(child.write("fault " + uid + " wrong-password on\n"));
    ASSERT_TRUE(child.readLine(&line, 5000));
    EXPECT_EQ(line, "ok");
    {
        CamsimClient client;
        ASSERT_GE(client.connect(uid), 0);
        // The password is the right one, so the refusal can come only from the fault.
        EXPECT_EQ(client.login(password, 2), AV_ER_WRONG_ACCPWD);
    }
    // The answer has one line a camera, in start order. The first must show no fault, which proves
    // that the command touched the second camera alone.
    ASSERT_TRUE(child.write("status\n"));
    ASSERT_TRUE(child.readLine(&line, 5000));
    EXPECT_NE(line.find("faults=none"), std::string::npos) << line;
    ASSERT_TRUE(child.readLine(&line, 5000));
    EXPECT_NE(line.find("faults=wrong-password"), std::string::npos) << line;
    ASSERT_TRUE(child.write("quit\n"));
    EXPECT_EQ(child.wait(10000), 0);
    // Shut down in the reverse order of the start: the AV layer first, then the session layer.
    avDeInitialize();
    VEXO_DeInitialize();
}

// With every acknowledgement lost, a reply waits for ever; quitting still ends it.
TEST(CamsimProgram, QuitsWhileAReplyAwaitsItsAcknowledgement) {
    vexolink::test::RelayFixture relay;
    ASSERT_TRUE(relay.ok());
    TestChild child({camsimProgram(), "--count", "1", "--size", "160x90", "--pin", "42"});
    std::vector<CamsimCameraLine> cams;
    ASSERT_TRUE(readCameraLines(child, &cams, 15000));
    const std::string uid = cams.at(0).uid;
    std::string line;
    ASSERT_GE(VEXO_Initialize2(0), VEXO_ER_ALREADY_INITIALIZED);
    ASSERT_GE(avInitialize(8), 0);
    {
        CamsimClient client;
        ASSERT_GE(client.connect(uid), 0);
        ASSERT_GE(client.login("42"), 0);
        // Switched on after the login, so that connecting and logging in still get their
        // acknowledgements.
        ASSERT_TRUE(child.write("fault 1 no-acks on\n"));
        ASSERT_TRUE(child.readLine(&line, 5000));
        ASSERT_EQ(line, "ok");
        // The send below blocks for want of an acknowledgement, so another thread has to break it
        // off. The 800 ms leave the camera time to take the request and begin its own reply.
        std::thread giveUp([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            avSendIOCtrlExit(client.index());
        });
        // The camera takes it and answers, but hears no acknowledgement of either.
        EXPECT_EQ(client.send(zoctrl::IOTYPE_USER_IPCAM_GETDEVICETYPE_REQ), AV_ER_SENDIOCTRL_EXIT);
        // The thread uses the client by reference and must end before the client does. Destroying
        // a thread that was not joined would also terminate the program.
        giveUp.join();
        // Sent while the client still exists, so the camera has to quit with its reply pending
        // instead of being released by a client that leaves.
        ASSERT_TRUE(child.write("quit\n"));
        EXPECT_EQ(child.wait(10000), 0);
    }
    avDeInitialize();
    VEXO_DeInitialize();
}

// Silence switched on standard input reaches the session layer of the camera
// process: a client in another process times out.
TEST(CamsimProgram, SilentCameraTimesOutItsClient) {
    vexolink::test::RelayFixture relay;
    ASSERT_TRUE(relay.ok());
    TestChild child({camsimProgram(), "--count", "1", "--size", "160x90", "--pin", "42"});
    std::vector<CamsimCameraLine> cams;
    ASSERT_TRUE(readCameraLines(child, &cams, 15000));
    std::string line;
    ASSERT_GE(VEXO_Initialize2(0), VEXO_ER_ALREADY_INITIALIZED);
    ASSERT_GE(avInitialize(8), 0);
    // Shortens the timeout to 2 s, in this process only; the camera process is not affected.
    VEXO_Test_SetPeerTimeout(2000);
    {
        CamsimClient client;
        ASSERT_GE(client.connect(cams.at(0).uid), 0);
        ASSERT_GE(client.login("42"), 0);
        ASSERT_TRUE(child.write("fault 1 silent on\n"));
        ASSERT_TRUE(child.readLine(&line, 5000));
        ASSERT_EQ(line, "ok");
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Polls until the status turns negative. If that does not happen within 20 s, the loop
        // ends with a status of zero or more and the comparison below fails, so the test cannot
        // hang here.
        while (status >= 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            status = VEXO_Check_Session_Status(client.sid());
        }
        EXPECT_EQ(status, VEXO_ER_REMOTE_TIMEOUT_DISCONNECT);
        // The fault silences the camera towards its client, yet commands on standard input must
        // still work.
        ASSERT_TRUE(child.write("quit\n"));
        EXPECT_EQ(child.wait(10000), 0);
    }
    // The timeout is a setting of the whole process, so it is set to 0 again for the tests that
    // follow.
    VEXO_Test_SetPeerTimeout(0);
    avDeInitialize();
    VEXO_DeInitialize();
}

TEST(CamsimProgram, RefusesBadOptions) {
    // Each row should fail for a single reason. Among the recordings, the first names an hour past
    // 23, the second lasts no time and the third lacks both day and length.
    const std::vector<std::vector<std::string>> cases = {
        {"--count", "33"},
        {"--count", "0"},
        {"--codec", "vp9"},
        {"--size", "641x360"},
        {"--fault", "no-such"},
        {"--pin", "12345"},
        {"--seed-program", "/tmp"},
        {"--fps"},
        {"--recording", "1@24:00+3"},
        {"--recording", "1@10:00+0"},
        {"--recording", "10:00"},
        {"--playback-speed", "0"},
    };
    // Each row gets a process of its own, because the exit status 2 is what is tested.
    for (const auto &c : cases) {
        std::vector<std::string> argv{camsimProgram()};
        argv.insert(argv.end(), c.begin(), c.end());
        TestChild child(argv);
        EXPECT_EQ(child.wait(5000), 2) << c[0];
    }
    // Asking for help is no error: the usage text must open the first line and the exit status is
    // 0.
    TestChild help({camsimProgram(), "--help"});
    std::string line;
    ASSERT_TRUE(help.readLine(&line, 5000));
    EXPECT_EQ(line.rfind("usage: quorral-camsim", 0), 0u);
    EXPECT_EQ(help.wait(5000), 0);
}

TEST(CamsimOptions, RecordingsOnChosenDaysAndPlaybackSpeed) {
    // A recording reads as days ago, "@", start time, "+", minutes. The start is kept as a minute
    // of the day, so 09:05 becomes 545. The second one fills the last minute of its day.
    const char *args[] = {"quorral-camsim", "--recording",      "3@09:05+2", "--recording",
                          "40@23:59+1",     "--playback-speed", "30"};
    camsim::Options o;
    std::string error;
    bool help = false;
    ASSERT_TRUE(camsim::parseOptions(7, const_cast<char **>(args), &o, &error, &help)) << error;
    ASSERT_EQ(o.base.recordings.size(), 2u);
    EXPECT_EQ(o.base.recordings[0].daysAgo, 3);
    EXPECT_EQ(o.base.recordings[0].startMinute, 9 * 60 + 5);
    EXPECT_EQ(o.base.recordings[0].minutes, 2);
    EXPECT_EQ(o.base.recordings[1].daysAgo, 40);
    EXPECT_EQ(o.base.playbackSpeed, 30);
    EXPECT_EQ(camsim::cameraConfig(o, 0).playbackSpeed, 30);
}

TEST(CamsimOptions, FirmwareAndQualityPerCamera) {
    const struct {
        const char *firmware, *quality;
        uint32_t versions[3];
        int qualities[3];
    } cases[] = {
        {"1.2.3.4,10.0.1.2", "4,1,2", {0x01020304, 0x0A000102, 0x0A000102}, {4, 1, 2}},
        {"0.0.192.0", "3", {0xC000, 0xC000, 0xC000}, {3, 3, 3}},
    };
    for (const auto &c : cases) {
        const char *args[] = {"quorral-camsim", "--count",   "3",      "--firmware",
                              c.firmware,       "--quality", c.quality};
        camsim::Options o;
        std::string error;
        bool help = false;
        ASSERT_TRUE(camsim::parseOptions(7, const_cast<char **>(args), &o, &error, &help)) << error;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(camsim::cameraConfig(o, i).version, c.versions[i]) << c.firmware << " " << i;
            EXPECT_EQ(camsim::cameraConfig(o, i).quality, c.qualities[i]) << c.quality << " " << i;
        }
    }
    // One part too few, an empty first entry, and a good entry followed by a bad one: a single bad
    // entry refuses the whole list.
    for (const char *bad : {"1.2.3", ",1.2.3.4", "1.2.3.4,x"}) {
        const char *args[] = {"quorral-camsim", "--firmware", bad};
        camsim::Options o;
        std::string error;
        bool help = false;
        EXPECT_FALSE(camsim::parseOptions(3, const_cast<char **>(args), &o, &error, &help)) << bad;
    }
}

TEST(CamsimOptions, SecondGenerationServerSwitches) {
    // The last two rows show that --dasa and --congestion are refused without --gen2. The
    // congestion and dasa columns are compared only where parsing succeeds.
    const struct {
        std::vector<const char *> args;
        bool ok;
        int congestion;
        bool dasa;
    } cases[] = {
        {{"--gen2"}, true, 0, false},
        {{"--gen2", "--congestion", "3", "--dasa"}, true, 3, true},
        {{"--gen2", "--congestion", "5"}, false, 0, false},
        {{"--gen2", "--congestion", "-1"}, false, 0, false},
        {{"--gen2", "--count", "2"}, false, 0, false}, // one server a process
        {{"--dasa"}, false, 0, false},
        {{"--congestion", "2"}, false, 0, false},
    };
    for (const auto &c : cases) {
        std::vector<const char *> argv = {"quorral-camsim"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        camsim::Options o;
        std::string error;
        bool help = false;
        const bool ok = camsim::parseOptions(static_cast<int>(argv.size()),
                                             const_cast<char **>(argv.data()), &o, &error, &help);
        ASSERT_EQ(ok, c.ok) << c.args.size() << " " << error;
        if (ok) {
            EXPECT_TRUE(o.gen2);
            EXPECT_EQ(o.congestion, c.congestion);
            EXPECT_EQ(o.dasa, c.dasa);
        } else {
            // A refusal must come with a message, so that the user learns the reason.
            EXPECT_FALSE(error.empty());
        }
    }
}
