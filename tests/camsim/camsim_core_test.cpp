/*
 * Tests the clock, fault names and log of the simulator on their own, without a relay or a
 * session. The clock is handed computed times, so two minutes pass without sleeping, while log
 * rotation is tried on a real file in a fresh temporary directory.
 */
#include "camclock.h"
#include "faults.h"
#include "jsonlog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace camsim;
using namespace std::chrono;

TEST(CamsimClock, FastJumpAndRateChangeWithoutStep) {
    CamClock c;
    auto t0 = CamClock::Steady::now();
    uint32_t a = c.atMs(t0, false, false);
    EXPECT_EQ(c.atMs(t0 + seconds(10), false, false) - a, 10000u);
    // The last argument adds a jump of 30 s: 40000 ms instead of 10000 at the same instant.
    EXPECT_EQ(c.atMs(t0 + seconds(10), false, true) - a, 40000u);
    // Turning the fast clock on continues from the value reached.
    uint32_t b = c.atMs(t0 + seconds(10), true, false);
    EXPECT_EQ(b - a, 10000u);
    // The fast clock gains 0.5 percent: 100 s of real time read as 100500 ms.
    EXPECT_EQ(c.atMs(t0 + seconds(110), true, false) - b, 100500u);
    uint32_t d = c.atMs(t0 + seconds(110), false, false);
    EXPECT_EQ(c.atMs(t0 + seconds(120), false, false) - d, 10000u);
}

TEST(CamsimFaults, NamesRoundTrip) {
    for (const std::string &n : faultNames()) {
        Fault f;
        ASSERT_TRUE(parseFault(n, &f)) << n;
        EXPECT_EQ(faultName(f), n);
    }
    Fault f;
    EXPECT_FALSE(parseFault("no-such-fault", &f));
    FaultSet s;
    EXPECT_EQ(s.describe(), "none");
    s.set(Fault::Silent, true);
    s.set(Fault::NoSdCard, true);
    EXPECT_EQ(s.describe(), "silent,no-sdcard");
}

// A log of password guessing must not fill the disk: beyond its limit the
// file moves to PATH.0 and a new one starts, as the AV library's log does.
TEST(CamsimJsonLog, RotatesAtItsLimit) {
    char dir[] = "/tmp/camsim-log-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/log.jsonl";
    {
        // The block destroys the log before the files are measured. 500 lines exceed two files of
        // 4096 bytes, so PATH.0 is replaced on the way.
        JsonLog log;
        ASSERT_TRUE(log.open(path, 4096));
        for (int i = 0; i < 500; ++i)
            log.write("CAM1", "login-check", {JsonLog::num("i", i)});
    }
    auto sizeOf = [](const std::string &p) {
        struct stat st {};
        return stat(p.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1L;
    };
    EXPECT_GT(sizeOf(path), 0);
    EXPECT_LE(sizeOf(path), 4096);
    // The lower bound shows that the file moved when nearly full, not long before.
    EXPECT_GT(sizeOf(path + ".0"), 3000);
    EXPECT_LE(sizeOf(path + ".0"), 4096);
    std::ifstream in(path);
    std::string last, line;
    while (std::getline(in, line))
        last = line;
    EXPECT_NE(last.find("\"i\":499"), std::string::npos) << last;
    std::remove((path + ".0").c_str());
    std::remove(path.c_str());
    rmdir(dir);
}

TEST(CamsimJsonLog, QuotesAndHex) {
    EXPECT_EQ(JsonLog::quote("a\"b\\c\n"), "\"a\\\"b\\\\c\\u000a\"");
    const uint8_t b[] = {0x00, 0xab, 0x10};
    EXPECT_EQ(JsonLog::hex("p", b, 3).json, "\"00ab10\"");
}
