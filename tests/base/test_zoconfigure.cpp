/*
 * Checks the settings store through what it returns, the file it leaves on disk, and ZoFileUtils,
 * whose media root depends on it. Where a value is written by one ZoConfigure and read back by
 * another or from the file, the writer sits in its own block, so that it is gone before the
 * reading starts. The temporary profile makes every test begin with no settings file.
 */
#include "core_test_support.h"
#include "zoconfigure.h"
#include "zofileutils.h"

#include <QFile>

#include <csignal>
#include <iterator>
#include <sys/resource.h>

namespace {

class ZoConfigureTest : public CoreProfileTest {};

TEST_F(ZoConfigureTest, DefaultsWithNoFile) {
    ZoFileUtils files;
    ZoConfigure conf;
    EXPECT_EQ(QString(), conf.stringValue("language", QString()));
    EXPECT_EQ(appData(), files.mediaRoot());
    for (const char *key : {"ZoVideoTimeLineViewLevel", "group_max_id", "device_max_id"})
        EXPECT_EQ(0, conf.intValue(key, 0)) << key;
    // The fallback is true here, so a result of false would show that it was ignored.
    EXPECT_TRUE(conf.boolValue("1.1.6", true));
    EXPECT_FALSE(conf.contains("language"));
}

// On a full disk (writes beyond a small size refused) the new keys cannot be
// written: that is reported, and the file keeps its old contents.
TEST_F(ZoConfigureTest, AFailedWriteIsReportedAndTheOldFileKept) {
    {
        ZoConfigure conf;
        conf.setString("language", "english");
        ASSERT_TRUE(conf.sync());
    }
    const QString ini = appData() + "/configure/configure.ini";
    const QByteArray before = readFile(ini);
    // By default this signal would kill the process; when it is ignored, the oversized write fails
    // with an error.
    signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    rlimit small = old;
    // Only the soft limit drops, so it can be raised again. The 500 characters below cannot fit in
    // 64 bytes.
    small.rlim_cur = 64;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    bool synced;
    {
        ZoConfigure conf;
        conf.setString("media_root", QString(500, 'm'));
        synced = conf.sync();
    }
    // Lifted before the checks, so that test output sent to a file is not cut off.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(synced);
    EXPECT_EQ(before, readFile(ini));
}

TEST_F(ZoConfigureTest, FileLivesInTheSettingsFolder) {
    {
        ZoConfigure conf;
        conf.setInt("group_max_id", 3);
    }
    const QByteArray ini = readFile(appData() + "/configure/configure.ini");
    EXPECT_TRUE(ini.contains("group_max_id=3")) << ini.constData();
}

struct IntCase {
    const char *stored;
    int fallback;
    int expected;
};

TEST_F(ZoConfigureTest, IntegersThatDoNotConvertReadTheDefault) {
    // Two fallbacks for "abc" show that the fallback comes back and not a fixed 0: k1=abc with 7
    // reads 7. A fraction is not cut to 3; "3.5" gives the fallback 0.
    const IntCase cases[] = {
        {"abc", 0, 0}, {"abc", 7, 7}, {"12", 0, 12}, {"-4", 0, -4}, {"", 5, 5}, {"3.5", 0, 0},
    };
    QByteArray ini = "[General]\n";
    for (size_t i = 0; i < std::size(cases); ++i)
        ini += "k" + QByteArray::number(int(i)) + "=" + cases[i].stored + "\n";
    writeFile(appData() + "/configure/configure.ini", ini);
    ZoConfigure conf;
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].expected,
                  conf.intValue("k" + QString::number(int(i)), cases[i].fallback))
            << cases[i].stored;
}

TEST_F(ZoConfigureTest, RemoveTwiceAndMediaRootFallsBack) {
    ZoFileUtils files;
    const QString other = profile() + "/media";
    {
        ZoConfigure conf;
        conf.setString("ZoMediaRoot", other);
    }
    // The object made before the setting changed sees the new value, so the root must be looked up
    // again after a change.
    EXPECT_EQ(other, files.mediaRoot());
    EXPECT_TRUE(ZoFileUtils::resetMediaRoot());
    // False means there was no key left to remove.
    EXPECT_FALSE(ZoFileUtils::resetMediaRoot());
    EXPECT_EQ(appData(), files.mediaRoot());
    ZoConfigure conf;
    EXPECT_FALSE(conf.remove("ZoMediaRoot"));
}

TEST_F(ZoConfigureTest, ValueWrittenByOneObjectIsReadByTheNext) {
    {
        ZoConfigure conf;
        conf.setString("language", "english");
        conf.setInt("device_max_id", 42);
        conf.setBool("1.1.6", false);
    }
    ZoConfigure conf;
    // Each fallback differs from the stored value, so a lost value cannot pass.
    EXPECT_EQ("english", conf.stringValue("language", QString()));
    EXPECT_EQ(42, conf.intValue("device_max_id", 0));
    EXPECT_FALSE(conf.boolValue("1.1.6", true));
    EXPECT_TRUE(conf.contains("language"));
}

} // namespace
