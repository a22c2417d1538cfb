// Long runs over a link that behaves like a weak Wi-Fi network: the session
// stays up, what arrives is whole, and what is missing is what the loss
// model dropped.
#include "twoproc_fixture.h"

namespace {

using namespace vxtest;

class SoakTest : public TwoProcessTest {};

TEST_F(SoakTest, WifiLikeLinkForTenSeconds) {
    const long n = 5000; // per channel, 2 ms apart: about 10 s
    const int sid =
        startAndConnect("SOAK0000000000000001", n,
                        {"VEXOLINK_FAULT_SEED=77", "VEXOLINK_FAULT_TX_LOSS=0.05",
                         "VEXOLINK_FAULT_TX_BURST=4", "VEXOLINK_FAULT_TX_JITTER_MS=30",
                         "VEXOLINK_FAULT_TX_REORDER=0.02", "VEXOLINK_FAULT_TX_DUP=0.01"},
                        2000);
    ASSERT_GE(sid, 0);
    // Every survivor however slow the machine, then a pause with nothing more.
    const unsigned long long lost = VEXO_Test_ExpectedLoss(77, 0, 0.05, 4, 2 * n);
    waitTotal(static_cast<size_t>(2 * n - static_cast<long>(lost)), 60000);
    waitQuiet(500, 5000);
    EXPECT_EQ(VEXO_Check_Session_Status(sid), 0);
    VEXO_Session_Close(sid);
    const PeerReport peer = parseReport(child_.waitLine("RECEIVED", 10000));
    EXPECT_EQ(peer.sent, 2 * n);
    EXPECT_EQ(peer.dropped, VEXO_Test_ExpectedLoss(77, 0, 0.05, 4, 2 * n));
    EXPECT_EQ(received(0) + received(1), static_cast<size_t>(2 * n) - peer.dropped);
    EXPECT_EQ(rx_->bad.load(), 0);
    EXPECT_EQ(child_.wait(5000), 0);
}

} // namespace
