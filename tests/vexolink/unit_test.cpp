// Pieces of the session layer that need no network: the byte codec, the
// loss model, addresses, and the task helpers.
#include "crypto.h"
#include "net.h"
#include "vexolink.h"
#include "vexolink_test.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

using namespace vexolink;

// Feeds fixed inputs to the wire codec, address parsing, loss model, task helpers and
// cryptography, and compares the results with known values. The cryptography cases play both ends
// of a session in one process, so two separately derived results can be compared. The task
// callbacks are plain functions without captures; they reach test state through their context
// pointer or through static atomics, which each test resets before it creates a task. The API case
// depends on the library not having been initialised, and no test here initialises it.
TEST(WireTest, IntegersAreLittleEndianByteByByte) {
    uint8_t buf[16];
    wire::Writer w(buf, sizeof buf);
    w.u16(0x1234);
    w.u32(0xA1B2C3D4u);
    ASSERT_EQ(w.size(), 6u);
    // The low byte comes first: 0x1234 becomes 34 12 and 0xA1B2C3D4 becomes D4 C3 B2 A1. The
    // fields follow each other without padding, so 2 + 4 bytes give a size of 6.
    const uint8_t expect[] = {0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1};
    EXPECT_EQ(memcmp(buf, expect, 6), 0);
    wire::Reader r(buf, w.size());
    EXPECT_EQ(r.u16(), 0x1234);
    EXPECT_EQ(r.u32(), 0xA1B2C3D4u);
    EXPECT_TRUE(r.ok());
}

TEST(WireTest, ReaderStopsAtTheEndAndWriterAtItsCapacity) {
    const uint8_t two[] = {1, 2};
    wire::Reader r(two, sizeof two);
    r.u32(); // not enough bytes
    // The failure sticks. Although two bytes are still there, text() then gives an empty string
    // and rest() a length of 0.
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.text(20), "");
    // Starts at 99 so that the 0 below proves rest() wrote the length.
    size_t n = 99;
    r.rest(&n);
    EXPECT_EQ(n, 0u);

    uint8_t small[3];
    wire::Writer w(small, sizeof small);
    w.u32(7);
    EXPECT_TRUE(w.overflow());
    // A write that does not fit sets the overflow flag, and size() still never passes the 3 bytes
    // of the buffer, so it can be used as a length.
    EXPECT_LE(w.size(), sizeof small);
}

TEST(WireTest, TextFieldsArePaddedAndCut) {
    uint8_t buf[32];
    wire::Writer w(buf, sizeof buf);
    w.text("ABC", 8);
    // The field takes its full 8 bytes whatever the text's length. The zero after "ABC" is where
    // the reader ends the string, so the padding does not come back as text.
    EXPECT_EQ(w.size(), 8u);
    EXPECT_EQ(buf[3], 0);
    wire::Reader r(buf, w.size());
    EXPECT_EQ(r.text(8), "ABC");
}

TEST(WireTest, TypeNeedsMagicAndVersion) {
    // The third byte is the type that typeOf returns; the first two are the magic and the fourth
    // is the version. A result of 0 means no valid header, as with three bytes, where the type is
    // present but the version is not.
    const uint8_t good[] = {'V', 'X', 0x30, 1};
    const uint8_t badMagic[] = {'V', 'Y', 0x30, 1};
    const uint8_t badVersion[] = {'V', 'X', 0x30, 2};
    EXPECT_EQ(wire::typeOf(good, 4), 0x30);
    EXPECT_EQ(wire::typeOf(good, 3), 0);
    EXPECT_EQ(wire::typeOf(badMagic, 4), 0);
    EXPECT_EQ(wire::typeOf(badVersion, 4), 0);
}

TEST(WireTest, UidsAreOneToTwentyLettersOrDigits) {
    // The second text has exactly 20 characters and the fifth has 21. The last ends in a two-byte
    // UTF-8 letter, which must be refused: only ASCII letters and digits count.
    struct Case {
        const char *uid;
        bool ok;
    } cases[] = {{"A", true},
                 {"ABCDEFGHIJ0123456789", true},
                 {"abcdEFGH", true},
                 {"", false},
                 {"ABCDEFGHIJ01234567890", false},
                 {"ABC DEF", false},
                 {"ABC-DEF", false},
                 {"ABC\xC3\x84", false}};
    for (const Case &c : cases)
        EXPECT_EQ(wire::validUid(c.uid), c.ok) << c.uid;
}

TEST(NetTest, ParsesHostAndPort) {
    // 65536 is one above the largest port and must not wrap round to 0, while an explicit port 0
    // is accepted. Both the host and the port must be there, and nothing may follow the digits.
    struct Case {
        const char *text;
        bool ok;
        uint16_t port;
    } cases[] = {{"127.0.0.1:32100", true, 32100}, {"localhost:5", true, 5},
                 {"127.0.0.1:", false, 0},         {":80", false, 0},
                 {"127.0.0.1", false, 0},          {"127.0.0.1:65536", false, 0},
                 {"127.0.0.1:12x", false, 0},      {"10.1.2.3:0", true, 0}};
    for (const Case &c : cases) {
        wire::Addr a;
        EXPECT_EQ(net::parseHostPort(c.text, &a), c.ok) << c.text;
        // The port is compared only on success, so the table does not fix what a failed parse
        // leaves in the address.
        if (c.ok) {
            EXPECT_EQ(a.port, c.port) << c.text;
        }
    }
    wire::Addr a;
    ASSERT_TRUE(net::parseHostPort("10.1.2.3:7", &a));
    EXPECT_EQ(net::addrText(a), "10.1.2.3:7");
    // The lambda is called on the spot and returns a pointer to its static address, which
    // therefore stays valid after the call.
    EXPECT_TRUE(net::isLocalNetwork(*[] {
        static wire::Addr l;
        net::parseHostPort("127.0.0.1:1", &l);
        return &l;
    }()));
}

TEST(NetTest, SocketsGetBuffersForAKeyFrameBurst) {
    // Port 0 lets the system choose a free port, so the test cannot collide with another program.
    const int fd = net::openUdp(htonl(INADDR_LOOPBACK), 0, false);
    ASSERT_GE(fd, 0);
    int size = 0;
    socklen_t len = sizeof size;
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &len);
    // Whatever the system allows, at least its default (~208 KiB, reported doubled).
    EXPECT_GE(size, 200 * 1024);
    close(fd);
}

TEST(LossModelTest, ExpectedLossIsReproducibleAndNearTheRate) {
    // The count depends on the arguments alone: the same seed gives the same number again, and
    // seed 100 gives another. The tolerance of 0.005 allows 4500 to 5500 losses in 100000.
    const auto a = VEXO_Test_ExpectedLoss(99, 0, 0.05, 0, 100000);
    EXPECT_EQ(a, VEXO_Test_ExpectedLoss(99, 0, 0.05, 0, 100000));
    EXPECT_NE(a, VEXO_Test_ExpectedLoss(100, 0, 0.05, 0, 100000));
    EXPECT_NEAR(static_cast<double>(a) / 100000, 0.05, 0.005);
    // The ends of the range are exact: rate 0 loses nothing and rate 1 loses all 1000.
    EXPECT_EQ(VEXO_Test_ExpectedLoss(1, 0, 0, 0, 1000), 0u);
    EXPECT_EQ(VEXO_Test_ExpectedLoss(1, 0, 1, 0, 1000), 1000u);
}

TEST(LossModelTest, BurstsKeepTheRateAndComeInRuns) {
    // Runs of mean length 8 at 10%: same share lost, far fewer separate runs.
    const unsigned long long n = 200000;
    const auto lost = VEXO_Test_ExpectedLoss(7, 1, 0.10, 8, n);
    // Allows 16000 to 24000 losses in 200000. The margin is wider than for single losses because
    // runs of about 8 leave far fewer independent events to average over.
    EXPECT_NEAR(static_cast<double>(lost) / n, 0.10, 0.02);
}

TEST(TaskTest, PeriodicTaskRunsUntilDeletedAndNeverAfter) {
    // Static because the task function has no captures and yet reads deleted and afterDelete.
    // Statics keep their values when the test is repeated in one process, hence the resets.
    static std::atomic<int> runs{0};
    static std::atomic<bool> deleted{false};
    static std::atomic<int> afterDelete{0};
    runs = 0;
    deleted = false;
    afterDelete = 0;
    using Clock = std::chrono::steady_clock;
    // Taken before Create, so the elapsed time covers every run and the upper bound below cannot
    // come out too small.
    const auto t0 = Clock::now();
    const int h = yelm_TaskMng_Create(
        5, 0, 0,
        [](void *ctx) {
            // Looks at the flag at the start of a run, so afterDelete counts runs that begin once
            // Delete has returned.
            if (deleted)
                ++afterDelete;
            ++*static_cast<std::atomic<int> *>(ctx);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        },
        &runs);
    ASSERT_GT(h, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    // A loaded machine may be slow to schedule the runs; wait for them.
    while (runs < 6 && Clock::now() - t0 < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    yelm_TaskMng_Delete(h);
    deleted = true;
    // Read after Delete returned; 50 ms later, ten periods on, the number must be the same.
    const int at = runs;
    const long elapsedMs = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
    // The upper bound below adds 1 for a run at time zero: 120 ms at a period of 5 ms allows at
    // most 120 / 5 + 1 = 25 runs.
    EXPECT_GT(at, 5);
    // Never more often than the period, even after falling behind.
    EXPECT_LE(at, elapsedMs / 5 + 1) << elapsedMs << " ms";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(runs.load(), at);
    EXPECT_EQ(afterDelete.load(), 0);
    yelm_TaskMng_Delete(h); // unknown now: ignored
    // A null function gives 0, which is never a valid handle here, as the created tasks must have
    // handles above 0.
    EXPECT_EQ(yelm_TaskMng_Create(5, 0, 0, nullptr, nullptr), 0);
}

TEST(TaskTest, TaskMayDeleteItself) {
    static std::atomic<int> runs{0};
    static std::atomic<int> handle{0};
    runs = 0;
    // The callback spins while this is 0. A handle left from an earlier repeat would end that wait
    // too soon and make the task delete the wrong handle.
    handle = 0;
    handle = yelm_TaskMng_Create(
        2, 0, 0,
        [](void *) {
            ++runs;
            // The first run may come before Create has returned the handle.
            while (handle.load() == 0)
                std::this_thread::yield();
            // Called from inside the running task, so Delete must not wait for the current run to
            // finish here: it would be waiting for itself.
            yelm_TaskMng_Delete(handle);
        },
        nullptr);
    ASSERT_GT(handle.load(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // 60 ms would hold about thirty periods of 2 ms, so exactly one run shows that the deletion
    // took effect.
    EXPECT_EQ(runs.load(), 1);
}

TEST(TaskTest, PlatformThreadsRunAndJoin) {
    std::atomic<int> ran{0};
    int h = 0;
    ASSERT_EQ(yelm_platform_CreateTask(
                  &h,
                  [](void *ctx) -> void * {
                      // At 25 characters this is longer than the 15 that Linux allows for a thread
                      // name; the call must cope with that and let the thread go on.
                      yelm_platform_set_thread_name("a-rather-long-thread-name");
                      ++*static_cast<std::atomic<int> *>(ctx);
                      return nullptr;
                  },
                  &ran, 1, 2048),
              0);
    EXPECT_GT(h, 0);
    // The join must come before ran is read and before it goes out of scope, because the thread
    // writes to this local variable.
    EXPECT_EQ(yelm_platform_JoinTask(h), 0);
    EXPECT_EQ(ran.load(), 1);
    // A handle can be joined once; the second attempt finds it no longer valid.
    EXPECT_EQ(yelm_platform_JoinTask(h), VEXO_ER_INVALID_ARG);
    // Starts at 0 so that the -1 below shows the failed call wrote the handle.
    int bad = 0;
    EXPECT_LT(yelm_platform_CreateTask(&bad, nullptr, nullptr, 1, 2048), 0);
    EXPECT_EQ(bad, -1);
}

TEST(TaskTest, RandAndSnprintf) {
    unsigned a = yelm_platform_rand(), b = yelm_platform_rand(), c = yelm_platform_rand();
    // Two equal values in a row may happen by chance, so only three equal ones count as a failure.
    EXPECT_FALSE(a == b && b == c);
    char buf[8];
    // Like the standard snprintf, this returns the length the whole text would need, 3 + 8 = 11.
    // The 8-byte buffer holds the first 7 characters and the terminator.
    EXPECT_EQ(yelm_platform_snprintf(buf, sizeof buf, "%d-%s", 42, "abcdefgh"), 11);
    EXPECT_STREQ(buf, "42-abcd");
}

TEST(ApiTest, CallsBeforeInitialiseFailCleanly) {
    EXPECT_EQ(VEXO_Get_SessionID(), VEXO_ER_NOT_INITIALIZED);
    EXPECT_EQ(VEXO_Session_Write(0, "x", 1, 0), VEXO_ER_NOT_INITIALIZED);
    EXPECT_EQ(VEXO_Session_Close(0), VEXO_ER_NOT_INITIALIZED);
    EXPECT_EQ(VEXO_Connect_Stop_BySID(0), VEXO_ER_NOT_INITIALIZED);
    EXPECT_EQ(VEXO_Device_Login("A1", nullptr, nullptr), VEXO_ER_NOT_INITIALIZED);
    EXPECT_EQ(VEXO_DeInitialize(), VEXO_ER_NOT_INITIALIZED);
    unsigned v = 0;
    // The version can be read without initialising, unlike the calls above.
    VEXO_Get_Version(&v);
    EXPECT_EQ(v, VEXO_LIBRARY_VERSION);
    VEXO_Session_Lock(); // the lock exists before any initialisation
    // A second lock on the same thread must not block, so the lock is recursive and needs one
    // unLock for each Lock.
    VEXO_Session_Lock();
    VEXO_Session_unLock();
    VEXO_Session_unLock();
}

} // namespace

namespace {

TEST(CryptoTest, BothEndsAgreeOnSessionKeysAndSealedDataOpensOnlyUnchanged) {
    using namespace vexolink::crypto;
    // The c keys belong to the client and the d keys to the device. Each side combines its own
    // private key with the other's public key.
    Key cPriv, cPub, dPriv, dPub;
    ASSERT_TRUE(newKeyPair(&cPriv, &cPub));
    ASSERT_TRUE(newKeyPair(&dPriv, &dPub));
    Key s1, s2;
    ASSERT_TRUE(sharedSecret(cPriv, dPub, &s1));
    ASSERT_TRUE(sharedSecret(dPriv, cPub, &s2));
    SessionKeys k1, k2;
    // Both ends must pass the same values in the same places: client public key first, then the
    // device's, then the connection number and the UID. Only the shared secret is computed
    // separately, as s1 and s2.
    ASSERT_TRUE(sessionKeys(s1, cPub, dPub, 7, "UID1", &k1));
    ASSERT_TRUE(sessionKeys(s2, cPub, dPub, 7, "UID1", &k2));
    EXPECT_EQ(k1.clientToDevice, k2.clientToDevice);
    EXPECT_EQ(k1.deviceToClient, k2.deviceToClient);
    // Each direction has its own key, so data sealed one way does not open as data from the other.
    EXPECT_NE(k1.clientToDevice, k1.deviceToClient);
    SessionKeys other;
    ASSERT_TRUE(sessionKeys(s1, cPub, dPub, 8, "UID1", &other)); // another connection
    EXPECT_NE(other.clientToDevice, k1.clientToDevice);
    // A low-order public key (all zeros) agrees on nothing.
    EXPECT_FALSE(sharedSecret(cPriv, Key{}, &s1));

    const uint8_t aad[] = {1, 2, 3, 4};
    const std::string text = "admin password";
    // The sealed form is as long as the text plus a tag. The tag comes after the 14 bytes of text,
    // so index text.size() in the cases below is its first byte.
    std::vector<uint8_t> sealed(text.size() + kTagSize);
    ASSERT_TRUE(seal(k1.clientToDevice, 5, aad, sizeof aad,
                     reinterpret_cast<const uint8_t *>(text.data()), text.size(), sealed.data()));
    EXPECT_EQ(std::string(sealed.begin(), sealed.begin() + text.size()).find("admin"),
              std::string::npos);
    // Each case after the first changes exactly one input, so a refusal can be traced to that
    // input alone. -1 means no byte is flipped.
    struct Case {
        const char *what;
        int flipAt; // byte of the sealed text changed, or -1
        int flipAad;
        uint64_t seq;
        bool otherKey;
        bool opens;
    } cases[] = {{"unchanged", -1, -1, 5, false, true},
                 {"payload byte changed", 3, -1, 5, false, false},
                 {"tag byte changed", static_cast<int>(text.size()), -1, 5, false, false},
                 {"header changed", -1, 2, 5, false, false},
                 {"another sequence", -1, -1, 6, false, false},
                 {"the other direction's key", -1, -1, 5, true, false}};
    for (const Case &c : cases) {
        // Works on a fresh copy, so the changes of one case do not carry over into the next.
        std::vector<uint8_t> s = sealed;
        uint8_t a[sizeof aad];
        memcpy(a, aad, sizeof a);
        if (c.flipAt >= 0)
            s[static_cast<size_t>(c.flipAt)] ^= 0x40;
        if (c.flipAad >= 0)
            a[c.flipAad] ^= 0x40;
        std::vector<uint8_t> out(text.size());
        const bool opened = open(c.otherKey ? k1.deviceToClient : k1.clientToDevice, c.seq, a,
                                 sizeof a, s.data(), s.size(), out.data());
        EXPECT_EQ(opened, c.opens) << c.what;
        // The output is compared only after a successful open; what a refused open leaves in it is
        // not relied on.
        if (opened) {
            EXPECT_EQ(std::string(out.begin(), out.end()), text);
        }
    }
}

TEST(CryptoTest, SecretsAndDeviceKeys) {
    using namespace vexolink::crypto;
    // The accepted texts are 32 hex digits, or 16 bytes, in either case and with an optional line
    // end. Refused are 15 bytes, a digit outside hex, an odd number of digits (19) and an empty
    // text.
    struct Case {
        const char *text;
        bool ok;
    } cases[] = {{"00112233445566778899aabbccddeeff", true},
                 {"00112233445566778899AABBCCDDEEFF\n", true},
                 {"00112233445566778899aabbccddee", false}, // 15 bytes
                 {"00112233445566778899aabbccddeefg", false},
                 {"0011223344556677889", false},
                 {"", false}};
    for (const Case &c : cases) {
        std::vector<uint8_t> secret;
        EXPECT_EQ(parseSecret(c.text, &secret), c.ok) << c.text;
    }
    std::vector<uint8_t> a, b;
    ASSERT_TRUE(parseSecret("00112233445566778899aabbccddeeff", &a));
    ASSERT_TRUE(parseSecret("00112233445566778899aabbccddeef0", &b));
    // The key is fixed by secret and UID together: the same pair repeats it, and changing either
    // one changes it. The secrets a and b differ only in their last byte.
    EXPECT_EQ(deviceKey(a, "UID1"), deviceKey(a, "UID1"));
    EXPECT_NE(deviceKey(a, "UID1"), deviceKey(a, "UID2"));
    EXPECT_NE(deviceKey(a, "UID1"), deviceKey(b, "UID1"));
    // Room for 64 hex digits and the terminator.
    char hex[65];
    ASSERT_EQ(VEXO_Test_DeviceKey("00112233445566778899aabbccddeeff", "UID1", hex), 0);
    const Key k = deviceKey(a, "UID1");
    EXPECT_EQ(hex, toHex(k.data(), k.size()));
    // Bad input gives an error code here: first a secret of only 2 bytes, then a UID with a space
    // in it.
    EXPECT_EQ(VEXO_Test_DeviceKey("0011", "UID1", hex), VEXO_ER_INVALID_ARG);
    EXPECT_EQ(VEXO_Test_DeviceKey("00112233445566778899aabbccddeeff", "bad uid", hex),
              VEXO_ER_INVALID_ARG);
}

} // namespace
