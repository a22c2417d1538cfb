/*
 * Exercises device codes in both directions: Tolvane_MakeDeviceCode joins a 20-character UID, a
 * check character and an optional PIN, and GetDeUIDPasswd takes such a code apart again. Fixed
 * strings pin the format down, so an error made alike in both directions would still show.
 * Malformed input gives -1, a well-formed code with a wrong check character -2. The command named
 * by TOLVANE_CODE must print the same encoding.
 */
#include "tolvane.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char *kUid = "ABCDEFGHIJ0123456789";

// Check character worked out by hand: sum (i+1)*value = 1660, 1660 mod 36 = 4.
TEST(DeviceCodeTest, CheckCharacterOfAKnownUid) {
    // Digits count as themselves, letters from A = 10: the letters add 880 and the digits 780.
    // Twenty zeros sum to 0, so their check character is 0 and the PIN follows it unchanged.
    char code[32];
    ASSERT_EQ(Tolvane_MakeDeviceCode(kUid, nullptr, code, sizeof code), 0);
    EXPECT_STREQ(code, "ABCDEFGHIJ01234567894");
    ASSERT_EQ(Tolvane_MakeDeviceCode("00000000000000000000", "12", code, sizeof code), 0);
    EXPECT_STREQ(code, "00000000000000000000012");
}

TEST(DeviceCodeTest, DecodesCodes) {
    // A null password leaves the password unchecked in that case. The last literal is split
    // because \x84 would otherwise swallow the hex digits after it; it is 21 bytes long, so its
    // length alone does not refuse it.
    struct Case {
        const char *code;
        int result;
        const char *uid;
        const char *password;
    } cases[] = {
        {"ABCDEFGHIJ01234567894", 0, kUid, nullptr},
        {"abcdefghij01234567894", 0, kUid, nullptr}, // folded to upper case
        {"ABCDEFGHIJ012345678947", 0, kUid, "7"},
        {"ABCDEFGHIJ012345678941234", 0, kUid, "1234"},
        {"ABCDEFGHIJ012345678940000", 0, kUid, "0000"},
        {"ABCDEFGHIJ0123456789E", -2, "", ""}, // wrong check character
        {"ABCDEFGHIJ0123456789E12", -2, "", ""},
        {"ABCDEFGHIJ0123456789", -1, "", ""},       // 20 characters
        {"ABCDEFGHIJ0123456789412345", -1, "", ""}, // 26 characters
        {"ABCDEFGHIJ0123456789412A", -1, "", ""},   // letter in the PIN
        {"ABCDEFGHIJ012345678-D", -1, "", ""},
        {"ABCDEFGHIJ0123456789-", -1, "", ""},
        {"", -1, "", ""},
        {"ABCDEFGHIJ01234\xC3\x84"
         "789D",
         -1, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        // Filled with x, so an empty result can only come from the call writing a terminator, also
        // when it refuses the code.
        std::vector<char> uid(1024, 'x'), pw(1024, 'x');
        EXPECT_EQ(GetDeUIDPasswd(c.code, uid.data(), pw.data()), c.result);
        EXPECT_STREQ(uid.data(), c.uid);
        if (c.password) {
            EXPECT_STREQ(pw.data(), c.password);
        }
    }
}

TEST(DeviceCodeTest, PasswordWithoutPinIsCrc32OfTheUidInLowerHex) {
    char uid[1024] = {0}, pw[1024] = {0};
    ASSERT_EQ(GetDeUIDPasswd("ABCDEFGHIJ01234567894", uid, pw), 0);
    ASSERT_EQ(strlen(pw), 8u);
    for (const char *p = pw; *p; ++p)
        EXPECT_TRUE((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')) << pw;
    char code[32], uid2[1024] = {0}, pw2[1024] = {0};
    ASSERT_EQ(Tolvane_MakeDeviceCode("ABCDEFGHIJ0123456788", nullptr, code, sizeof code), 0);
    ASSERT_EQ(GetDeUIDPasswd(code, uid2, pw2), 0);
    EXPECT_STRNE(pw, pw2);
    // Known value: CRC-32("ABCDEFGHIJ0123456789").
    EXPECT_STREQ(pw, "bb4cfd13");
}

TEST(DeviceCodeTest, NullArgumentsAreRefused) {
    char uid[1024], pw[1024];
    EXPECT_EQ(GetDeUIDPasswd(nullptr, uid, pw), -1);
    EXPECT_STREQ(uid, "");
    EXPECT_EQ(GetDeUIDPasswd("ABCDEFGHIJ01234567894", nullptr, pw), -1);
    EXPECT_EQ(GetDeUIDPasswd("ABCDEFGHIJ01234567894", uid, nullptr), -1);
    // Even without a PIN a code takes 22 bytes with its terminator.
    char small[8];
    EXPECT_EQ(Tolvane_MakeDeviceCode(kUid, nullptr, small, sizeof small), -1);
    char code[32];
    EXPECT_EQ(Tolvane_MakeDeviceCode("SHORT", nullptr, code, sizeof code), -1);
    EXPECT_EQ(Tolvane_MakeDeviceCode(kUid, "12345", code, sizeof code), -1);
    EXPECT_EQ(Tolvane_MakeDeviceCode(kUid, "1a", code, sizeof code), -1);
}

TEST(DeviceCodeTest, LongInputIsNotReadPastWhatACodeCanHold) {
    // Twenty As sum to 2100, and 2100 mod 36 = 12 asks for C as the check character. Getting -1
    // and not -2 shows that the malformed tail is judged first.
    std::string longCode(100000, 'A');
    char uid[1024], pw[1024];
    EXPECT_EQ(GetDeUIDPasswd(longCode.c_str(), uid, pw), -1);
}

TEST(DeviceCodeTest, ReentrantAcrossThreads) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            char code[32];
            // THREAD and 14 digits make 20 characters plus the terminator. Each thread has its own
            // UID, so a buffer shared between calls could show up as another thread's UID.
            char uidIn[21];
            snprintf(uidIn, sizeof uidIn, "THREAD%014d", t);
            Tolvane_MakeDeviceCode(uidIn, "42", code, sizeof code);
            for (int i = 0; i < 2000; ++i) {
                char uid[1024], pw[1024];
                if (GetDeUIDPasswd(code, uid, pw) != 0 || strcmp(uid, uidIn) || strcmp(pw, "42"))
                    ++wrong;
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(DeviceCodeTest, CommandPrintsTheCode) {
    FILE *p = popen(TOLVANE_CODE " ABCDEFGHIJ0123456789 1234", "r");
    ASSERT_NE(p, nullptr);
    char line[64] = {0};
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_STREQ(line, "ABCDEFGHIJ012345678941234\n");
    // Too short for a UID: the command must report failure in its exit status.
    p = popen(TOLVANE_CODE " BAD 2>/dev/null", "r");
    ASSERT_NE(p, nullptr);
    EXPECT_NE(pclose(p), 0);
}

} // namespace
