// A client canal and the second-generation server exchange their statistics
// rings every 10 s while a stream runs.
#include "e2e_canal.h"

using namespace morvik::test;
using Ms = std::chrono::milliseconds;

namespace {

// Sum of a u32 field over the ten records of a statistics block.
uint32_t fieldSum(const std::vector<uint8_t> &block, std::size_t recordSize, std::size_t offset) {
    uint32_t sum = 0;
    for (std::size_t k = 0; k < 10; ++k)
        sum += morvik::wire::getU32(block.data() + 12 + k * recordSize + offset);
    return sum;
}

} // namespace

TEST_F(MorvikCanalServerE2E, EachEndGetsTheOthersRingEveryTenSeconds) {
    connect("pw");
    ASSERT_TRUE(waitUntil([this] { return seen.codes().size() >= 3; }));
    ASSERT_EQ(seen.codes(), (std::vector<int>{0, 2, 3}));
    int canal;
    {
        std::lock_guard<std::mutex> g(seen.m);
        canal = seen.statuses[1].canal;
    }
    ASSERT_TRUE(waitUntil([] { return canalServerCanal() >= 0; }));
    const int server = canalServerCanal();
    ASSERT_EQ(MORVIK2_StartRecvFrame(canal, 0, Seen::onVideo), 0);

    std::vector<uint8_t> serverCopy(MORVIK2_STATISTICAL_DATA_SIZE);
    std::vector<uint8_t> clientCopy(MORVIK2_STATISTICAL_CLIENT_DATA_SIZE);
    auto exchanged = [&] {
        return MORVIK2_GetStatisticalData(canal, serverCopy.data()) == 0 &&
               MORVIK2_GetStatisticalClientData(server, clientCopy.data()) == 0 &&
               fieldSum(serverCopy, 60, 8) > 0 && fieldSum(clientCopy, 64, 12) > 0;
    };
    auto next = std::chrono::steady_clock::now();
    int sent = 0;
    const auto until = next + std::chrono::milliseconds(limitMs(20000));
    while (!exchanged() && std::chrono::steady_clock::now() < until) {
        std::vector<char> d(1500, static_cast<char>(sent));
        ASSERT_EQ(MORVIK2_SendFrameData(server, 78, sent % 25 == 0 ? 1 : 0, d.data(),
                                        static_cast<int>(d.size())),
                  0);
        ++sent;
        next += Ms(40);
        std::this_thread::sleep_until(next);
    }
    // The server's copy of the client's ring counts frames handed to the
    // callback; the client's copy of the server's counts frames given.
    ASSERT_TRUE(exchanged()) << sent << " frames sent";
    EXPECT_LE(fieldSum(clientCopy, 64, 12), static_cast<uint32_t>(sent) * 1500);
    EXPECT_LE(fieldSum(serverCopy, 60, 8), static_cast<uint32_t>(sent) * 1500);
    EXPECT_GT(seen.count(true), 0u);
}
