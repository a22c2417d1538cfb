// The send task's timing rules and the prebuffers, on the injected clock.
#include "morvik.h"
#include "prebuffer.h"
#include "send_rules.h"

#include <gtest/gtest.h>

using namespace morvik;

TEST(MorvikSendRules, PassBudget) {
    const std::pair<int, uint32_t> cases[] = {{0, 100}, {1, 1000}, {3, 333}, {33, 30}, {50, 30}};
    for (const auto &[clients, budget] : cases)
        EXPECT_EQ(passBudgetMs(clients), budget) << clients;
}

TEST(MorvikSendRules, FrameAgesAndHoldBack) {
    const uint32_t stamp = 0xFFFFFF00u; // across the wrap
    struct Case {
        uint32_t waited;
        int mode;
        bool old, held;
    };
    const Case cases[] = {
        {200, 0, false, true}, {201, 0, true, true}, {250, 1, true, true},   {250, 4, true, true},
        {250, 2, false, true}, {999, 0, true, true}, {1000, 0, true, false}, {5000, 2, false, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(frameTooOld(stamp + c.waited, stamp, c.mode), c.old) << c.waited << " " << c.mode;
        EXPECT_EQ(holdBack(stamp + c.waited, stamp, c.mode), c.held) << c.waited << " " << c.mode;
    }
}

TEST(MorvikSendRules, ResendThrottles) {
    // Resend timeout 120 ms: requests ripen after 180 ms, blocks go again
    // after 200 ms; both limits stop at 1000 ms.
    EXPECT_FALSE(blockResendDue(1100, 1000, 120)); // sent 100 ms ago
    EXPECT_FALSE(blockResendDue(1200, 1000, 120));
    EXPECT_TRUE(blockResendDue(1201, 1000, 120));
    EXPECT_FALSE(requestRipe(1180, 1000, 120));
    EXPECT_TRUE(requestRipe(1181, 1000, 120));
    EXPECT_FALSE(blockResendDue(2000, 1000, 6000));
    EXPECT_TRUE(blockResendDue(2001, 1000, 6000));
    EXPECT_TRUE(requestRipe(2001, 1000, 6000));
    EXPECT_FALSE(servedExpired(1300, 1000));
    EXPECT_TRUE(servedExpired(1301, 1000));
}

TEST(MorvikSendRules, LoginWait) {
    LoginWait none(0); // no limit, as the server start reads it
    for (int i = 0; i < 1000; ++i)
        EXPECT_FALSE(none.expire(100000));
    LoginWait w(100);
    EXPECT_FALSE(w.expire(60));
    EXPECT_TRUE(w.expire(60)); // reported once
    EXPECT_FALSE(w.expire(60));
}

TEST(MorvikPrebuffer, LimitsAndKeyFrames) {
    Prebuffer v(Prebuffer::kVideo);
    const std::vector<uint8_t> kb(1024, 1);
    EXPECT_EQ(v.put(0, 78, 0, kb.data(), kb.size(), 1), AV_ER_WAIT_KEY_FRAME);
    EXPECT_EQ(v.put(0, 78, 1, kb.data(), kb.size(), 2), 0); // a key frame ends the wait
    EXPECT_EQ(v.put(0, 78, 0, kb.data(), kb.size(), 3), 0);
    v.setLimitKiB(2);
    EXPECT_EQ(v.put(0, 78, 0, kb.data(), kb.size(), 4), AV_ER_EXCEED_MAX_SIZE); // full
    std::optional<Prebuffer::Item> it = v.take();
    ASSERT_TRUE(it);
    EXPECT_EQ(it->number, 0u);
    EXPECT_EQ(it->codec, 78);
    EXPECT_EQ(it->flags, 1);
    EXPECT_EQ(it->stamp, 2u);
    const std::vector<uint8_t> two(2048, 2);
    EXPECT_EQ(v.put(0, 78, 0, two.data(), two.size(), 5), AV_ER_EXCEED_MAX_SIZE); // alone
    // KiB limits: 0 is the default, a huge value is cut, computed in 64 bits.
    const std::pair<uint32_t, uint64_t> limits[] = {
        {0, 262144}, {1, 1024}, {0xFFFFFFFFu, 64ull << 20}, {4194304, 64ull << 20}};
    for (const auto &[kib, bytes] : limits) {
        v.setLimitKiB(kib);
        EXPECT_EQ(v.limit(), bytes) << kib;
    }
    Prebuffer a(Prebuffer::kAudio); // audio never waits for a key frame
    EXPECT_EQ(a.put(0, 0x8A, 0, kb.data(), 100, 1), 0);
    EXPECT_EQ(a.clean(), 100u);
    EXPECT_EQ(a.put(0, 0x8A, 0, kb.data(), 100, 1), 0);
}

TEST(MorvikPrebuffer, SeekToTheNextKeyFrameOrWaitForOne) {
    Prebuffer v(Prebuffer::kVideo);
    const std::vector<uint8_t> d(100, 0);
    for (uint8_t flags : {1, 0, 0, 1, 0})
        ASSERT_EQ(v.put(0, 78, flags, d.data(), d.size(), 0), 0);
    ASSERT_TRUE(v.take()); // the send task took the first key frame, then found it too old
    std::size_t frames = 0;
    EXPECT_EQ(v.seekKeyFrame(0, &frames), 200u);
    EXPECT_EQ(frames, 2u);
    ASSERT_EQ(v.count(), 2u);
    EXPECT_EQ(v.take()->number, 3u);
    // No key frame left: all of it goes and the next put must be one.
    EXPECT_EQ(v.seekKeyFrame(0, &frames), 100u);
    EXPECT_EQ(frames, 1u);
    EXPECT_EQ(v.count(), 0u);
    EXPECT_TRUE(v.waitingForKey());
    EXPECT_EQ(v.put(0, 78, 0, d.data(), d.size(), 0), AV_ER_WAIT_KEY_FRAME);
    EXPECT_EQ(v.put(0, 78, 1, d.data(), d.size(), 0), 0);
    EXPECT_EQ(v.clean(), 100u);
    EXPECT_TRUE(v.waitingForKey());
    EXPECT_EQ(v.bytes(), 0u);
}
