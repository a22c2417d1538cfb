// The log file: line format, cut, rotation, off switch, verbose lines, and
// that no secret reaches it.
#include "morvik_fixture.h"

#include <regex>
#include <sys/stat.h>

using namespace morvik;
using namespace morvik::test;

namespace {

// Writes log lines to a file of the test's own and reads that file back to check format, cut,
// rotation, switching off, verbose lines and the absence of login data. The path and the verbose
// flag belong to the library, not to a test, so they are put back after each one. File names carry
// the process id, which keeps test runs in parallel apart.
std::string tmpPath(const char *name) {
    return "morvik_" + std::to_string(getpid()) + "_" + name + ".log";
}

off_t fileSize(const std::string &p) {
    struct stat st {};
    // A missing file gives -1 and an empty one 0, so a test can tell that no file was created at
    // all.
    return stat(p.c_str(), &st) == 0 ? st.st_size : -1;
}

} // namespace

class MorvikLog : public ::testing::Test {
protected:
    void TearDown() override {
        AV_Set_Log_Path(testLogPath().c_str(), 0);
        log::setVerbose(false);
    }
};

TEST_F(MorvikLog, LineFormatAndCut) {
    const std::string p = tmpPath("format");
    std::remove(p.c_str());
    AV_Set_Log_Path(p.c_str(), 0);
    MV_LOG("avClientStop(%d), m_bSureExitThread=%d\n", 3, 0);
    MV_LOG("%s", std::string(300, 'x').c_str());
    // The text is kept in a named variable because the regex iterators point into it.
    const std::string text = readFile(p);
    std::regex line(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \d+\] - (.*)\n)");
    auto it = std::sregex_iterator(text.begin(), text.end(), line);
    ASSERT_NE(it, std::sregex_iterator());
    EXPECT_EQ((*it)[1], "avClientStop(3), m_bSureExitThread=0");
    ++it;
    ASSERT_NE(it, std::sregex_iterator());
    // The 300 characters are cut to 252, and the line still ends with its newline, without which
    // the pattern would not match.
    EXPECT_EQ((*it)[1].length(), 252u);
    std::remove(p.c_str());
}

TEST_F(MorvikLog, RotatesAtItsLimit) {
    const std::string p = tmpPath("rotate");
    const std::string old = p + ".0";
    std::remove(p.c_str());
    std::remove(old.c_str());
    AV_Set_Log_Path(p.c_str(), 1000);
    // Each line takes at least 55 bytes, so 40 lines make 2200 or more and the limit of 1000 is
    // reached more than once. A file is put aside when the next line would not fit, which leaves
    // it less than one line short of 1000, hence above 900.
    for (int i = 0; i < 40; ++i)
        MV_LOG("line %02d of the rotation test", i);
    EXPECT_LE(fileSize(p), 1000);
    EXPECT_GT(fileSize(old), 900);
    EXPECT_LE(fileSize(old), 1000);
    // The newest lines are in the current file, the older ones in ".0".
    EXPECT_NE(readFile(p).find("line 39"), std::string::npos);
    EXPECT_EQ(readFile(old).find("line 39"), std::string::npos);
    std::remove(p.c_str());
    std::remove(old.c_str());
}

TEST_F(MorvikLog, OffAndGuardedPaths) {
    const std::string p = tmpPath("off");
    std::remove(p.c_str());
    AV_Set_Log_Path(nullptr, 0);
    MV_LOG("nothing");
    EXPECT_EQ(fileSize(p), -1);
    // Logging was switched off above, so a guard value that was wrongly accepted would show at
    // once as a new file.
    AV_LogFile_FullPath(0x1234, p.c_str()); // wrong guard: nothing changes
    MV_LOG("nothing");
    EXPECT_EQ(fileSize(p), -1);
    AV_LogFile_FullPath2(AV_LOG_GUARD, p.c_str(), 0);
    MV_LOG("something");
    EXPECT_GT(fileSize(p), 0);
    std::remove(p.c_str());
}

TEST_F(MorvikLog, PerPacketLinesOnlyWhenVerbose) {
    const std::string p = tmpPath("verbose");
    std::remove(p.c_str());
    AV_Set_Log_Path(p.c_str(), 0);
    MV_VLOG("  [AvClientRecvVexoData] read[%d]", 48);
    EXPECT_EQ(readFile(p).find("read[48]"), std::string::npos);
    log::setVerbose(true);
    // A different number from the first line, so a match can only come from the line written while
    // verbose.
    MV_VLOG("  [AvClientRecvVexoData] read[%d]", 49);
    EXPECT_NE(readFile(p).find("read[49]"), std::string::npos);
    std::remove(p.c_str());
}

// Needs the fake session and so does not share MorvikLog's clean-up; the test restores the verbose
// flag and the path itself.
class MorvikLogSecrets : public MorvikTest {};

TEST_F(MorvikLogSecrets, NoAccountOrPasswordInTheLog) {
    const std::string p = tmpPath("secrets");
    std::remove(p.c_str());
    AV_Set_Log_Path(p.c_str(), 0);
    log::setVerbose(true);
    useManualClock();
    rawServer();
    int idx = avClientStart2(kClientSid, "acct-7Qx", "Pw-9Zk!", 3, nullptr, 0, nullptr);
    ASSERT_GE(idx, 0);
    EXPECT_EQ(avSendIOCtrl(idx, 0x100, "x", 1), 0);
    avClientStop(idx);
    log::setVerbose(false);
    const std::string text = readFile(p);
    // Shows that the login really was logged; with an empty file the two checks below would pass
    // without proving anything.
    EXPECT_NE(text.find("avClientStart"), std::string::npos);
    EXPECT_EQ(text.find("acct-7Qx"), std::string::npos);
    EXPECT_EQ(text.find("Pw-9Zk!"), std::string::npos);
    std::remove(p.c_str());
    AV_Set_Log_Path(testLogPath().c_str(), 0);
}
