#include "camclock.h"
#include "faults.h"
#include "jsonlog.h"

#include <gtest/gtest.h>

using namespace camsim;
using namespace std::chrono;

TEST(CamsimClock, FastJumpAndRateChangeWithoutStep) {
    CamClock c;
    auto t0 = CamClock::Steady::now();
    uint32_t a = c.atMs(t0, false, false);
    EXPECT_EQ(c.atMs(t0 + seconds(10), false, false) - a, 10000u);
    EXPECT_EQ(c.atMs(t0 + seconds(10), false, true) - a, 40000u);
    // Turning the fast clock on continues from the value reached.
    uint32_t b = c.atMs(t0 + seconds(10), true, false);
    EXPECT_EQ(b - a, 10000u);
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

TEST(CamsimJsonLog, QuotesAndHex) {
    EXPECT_EQ(JsonLog::quote("a\"b\\c\n"), "\"a\\\"b\\\\c\\u000a\"");
    const uint8_t b[] = {0x00, 0xab, 0x10};
    EXPECT_EQ(JsonLog::hex("p", b, 3).json, "\"00ab10\"");
}
