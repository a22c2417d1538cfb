// Second-generation lookups and the version text, over the session fake.
#include "morvik_fixture.h"

using namespace morvik;
using namespace morvik::test;

namespace {
// Exactly 20 characters, the length the by-uid lookup compares: the 23-character name in the table
// still matches, while the one that differs only in its 20th character does not.
constexpr const char *kUid = "ABCDEFGHIJKLMNOPQRST";
}

class MorvikLookup : public MorvikTest {};

TEST_F(MorvikLookup, LookupTables) {
    net.setUid(kClientSid, kUid);
    // No delivery thread is started: the library's sleeps on the manual clock pump the fake
    // session, which brings the raw server's login answer back.
    const int idx = loginClient(3);
    ASSERT_GE(idx, 0);
    // A canal number that is in range but not open, since only one client is logged in: 1 if idx
    // is 0, otherwise 0.
    const int free = idx == 0 ? 1 : 0;
    struct Case {
        const char *name;
        int got, want;
    };
    // Room for the 20 characters and the terminator.
    char uid[21] = {};
    // The lookups run in order as this array is initialised. Well-formed arguments that match
    // nothing give -1, malformed ones AV_ER_INVALID_ARG; with 8 channels, canal 8 is the first
    // number out of range.
    const Case cases[] = {
        {"by sid and channel", MORVIK2_GetAVCanalBySIDChannel(kClientSid, 3), idx},
        {"by sid, other channel", MORVIK2_GetAVCanalBySIDChannel(kClientSid, 0), -1},
        {"by sid, other session", MORVIK2_GetAVCanalBySIDChannel(kServerSid, 3), -1},
        {"by sid, negative sid", MORVIK2_GetAVCanalBySIDChannel(-1, 3), AV_ER_INVALID_ARG},
        {"by sid, channel 256", MORVIK2_GetAVCanalBySIDChannel(kClientSid, 256), AV_ER_INVALID_ARG},
        {"by uid", MORVIK2_GetAVCanalByUIDChannel(kUid, 3), idx},
        {"by uid, 20 characters compared",
         MORVIK2_GetAVCanalByUIDChannel("ABCDEFGHIJKLMNOPQRSTUVW", 3), idx},
        {"by uid, other uid", MORVIK2_GetAVCanalByUIDChannel("ABCDEFGHIJKLMNOPQRSX", 3), -1},
        {"by uid, other channel", MORVIK2_GetAVCanalByUIDChannel(kUid, 0), -1},
        {"by uid, null", MORVIK2_GetAVCanalByUIDChannel(nullptr, 3), AV_ER_INVALID_ARG},
        {"by uid, empty", MORVIK2_GetAVCanalByUIDChannel("", 3), AV_ER_INVALID_ARG},
        {"by uid, negative channel", MORVIK2_GetAVCanalByUIDChannel(kUid, -1), AV_ER_INVALID_ARG},
        {"session id", MORVIK2_GetSessionIDByAVCanal(idx), kClientSid},
        {"session id, free canal", MORVIK2_GetSessionIDByAVCanal(free), -1},
        {"session id, bad canal", MORVIK2_GetSessionIDByAVCanal(8), AV_ER_INVALID_ARG},
        {"channel", MORVIK2_GetChannelByAVCanal(idx), 3},
        {"channel, free canal", MORVIK2_GetChannelByAVCanal(free), -1},
        {"channel, bad canal", MORVIK2_GetChannelByAVCanal(-1), AV_ER_INVALID_ARG},
        {"uid", MORVIK2_GetUIDByAVCanal(idx, uid), 0},
        {"uid, free canal", MORVIK2_GetUIDByAVCanal(free, uid), -1},
        {"uid, null", MORVIK2_GetUIDByAVCanal(idx, nullptr), AV_ER_INVALID_ARG},
        {"uid, bad canal", MORVIK2_GetUIDByAVCanal(8, uid), AV_ER_INVALID_ARG},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;
    // Two refused calls got the same buffer after the successful one, so this also shows that they
    // left its text alone.
    EXPECT_STREQ(uid, kUid);

    avClientStop(idx);
    avDeInitialize();
    // These arguments are all in range, so only the missing initialisation can account for the
    // result.
    for (int rc : {MORVIK2_GetAVCanalBySIDChannel(kClientSid, 3),
                   MORVIK2_GetAVCanalByUIDChannel(kUid, 3), MORVIK2_GetSessionIDByAVCanal(0),
                   MORVIK2_GetChannelByAVCanal(0), MORVIK2_GetUIDByAVCanal(0, uid)})
        EXPECT_EQ(rc, AV_ER_NOT_INITIALIZED);
}

TEST_F(MorvikLookup, VersionTextAndRefusals) {
    // One byte for each part, highest first: 0x04010203 reads as 4.1.2.3.
    net.setLibraryVersion(0x04010203);
    char buf[128];
    ASSERT_EQ(MORVIK2_GetVersion(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "VEXOLINK version[4.1.2.3] MORVIK2 version[3.1.5.35]\n");
    // Too short for the text: nine characters and the terminator fit, and the cut still counts as
    // success.
    char small[10];
    ASSERT_EQ(MORVIK2_GetVersion(small, sizeof small), 0);
    EXPECT_STREQ(small, "VEXOLINK ");
    EXPECT_EQ(MORVIK2_GetVersion(buf, 1), AV_ER_INVALID_ARG);
    EXPECT_EQ(MORVIK2_GetVersion(nullptr, 64), AV_ER_INVALID_ARG);
    avDeInitialize(); // needs no initialisation
    EXPECT_EQ(MORVIK2_GetVersion(buf, sizeof buf), 0);
}
