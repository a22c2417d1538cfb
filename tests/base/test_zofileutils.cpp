/*
 * Checks where the program's folders lie, that asking for one creates it, and how files and trees
 * are tested for and deleted. Folder paths are compared with appData(), or with a root stored
 * under ZoMediaRoot through a ZoConfigure that is gone before ZoFileUtils reads it. ZoFileUtils is
 * used as a plain object, through static calls and, in one test, through its global instance,
 * which that test destroys again.
 */
#include "core_test_support.h"
#include "zoconfigure.h"
#include "zofileutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

class ZoFileUtilsTest : public CoreProfileTest {};

TEST_F(ZoFileUtilsTest, NamedCacheFolderCreatesEveryLevel) {
    // Without this the checks below could pass on folders that were there before the call.
    ASSERT_FALSE(QFileInfo::exists(appData()));
    ZoFileUtils files;
    const QString dir = files.cacheDir("UID123");
    EXPECT_EQ(appData() + "/cache/UID123", dir);
    EXPECT_TRUE(QFileInfo(appData()).isDir());
    EXPECT_TRUE(QFileInfo(appData() + "/cache").isDir());
    EXPECT_TRUE(QFileInfo(dir).isDir());
}

TEST_F(ZoFileUtilsTest, GettersReturnAndCreateTheirFolders) {
    ZoFileUtils files;
    // The getters run while the table is filled, so all folders have been requested before the
    // first check.
    const struct {
        QString got;
        QString expected;
    } cases[] = {
        {files.appDataDir(), appData()},
        {files.cacheDir(), appData() + "/cache"},
        {files.configureDir(), appData() + "/configure"},
        {files.devicesDir(), appData() + "/Devices"},
        {files.devicesDir("ZoYELM"), appData() + "/Devices/ZoYELM"},
        {files.devicesDir("ZoYELMGroup"), appData() + "/Devices/ZoYELMGroup"},
        {files.updateDir(), appData() + "/Update"},
        {files.mediaRoot(), appData()},
        {files.mediaDir("U1"), appData() + "/U1"},
        {files.screenshotDir("U2"), appData() + "/U2/Screenshot"},
        {files.videoDir("U3"), appData() + "/U3/Video"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, c.got);
        EXPECT_TRUE(QFileInfo(c.got).isDir()) << c.got.toStdString();
    }
}

TEST_F(ZoFileUtilsTest, CameraFoldersAreUserOnly) {
    ZoFileUtils files;
    const auto userOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    for (const QString &dir : {files.devicesDir(), files.devicesDir("ZoYELM")}) {
        const auto perms = QFileInfo(dir).permissions();
        // All three bits must be set; without the comparison one would do. Mode 0700 passes both
        // checks, while 0750 fails the second through ReadGroup.
        EXPECT_TRUE((perms & userOnly) == userOnly) << dir.toStdString();
        EXPECT_FALSE(perms & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                              QFileDevice::WriteGroup | QFileDevice::WriteOther))
            << dir.toStdString();
    }
}

TEST_F(ZoFileUtilsTest, MediaRootBelowAMissingParentIsReturnedUncreated) {
    ZoFileUtils files;
    // Two levels are missing. The stored path still comes back, not the data folder, and it is not
    // created on the way.
    const QString root = profile() + "/gone/deeper";
    {
        ZoConfigure conf;
        conf.setString("ZoMediaRoot", root);
    }
    EXPECT_EQ(root, files.mediaRoot());
    EXPECT_FALSE(QFileInfo::exists(root));
}

TEST_F(ZoFileUtilsTest, EmptyOrRelativeMediaRootFallsBackToTheDataFolder) {
    ZoFileUtils files;
    // A relative path would depend on the working directory. Each of these values gives the data
    // folder instead, and the media folders follow that fallback too.
    for (const char *stored : {"", "media", "./x", "../up"}) {
        {
            ZoConfigure conf;
            conf.setString("ZoMediaRoot", stored);
        }
        EXPECT_EQ(appData(), files.mediaRoot()) << stored;
        EXPECT_EQ(appData() + "/UID1", files.mediaDir("UID1")) << stored;
    }
}

TEST_F(ZoFileUtilsTest, InstanceLifecycle) {
    // Holds only while no earlier test leaves an instance behind.
    EXPECT_EQ(nullptr, ZoFileUtils::instance());
    EXPECT_EQ(0, ZoFileUtils::createInstance());
    ASSERT_NE(nullptr, ZoFileUtils::instance());
    EXPECT_EQ(appData(), ZoFileUtils::instance()->appDataDir());
    ZoFileUtils::destroyInstance();
    EXPECT_EQ(nullptr, ZoFileUtils::instance());
}

TEST_F(ZoFileUtilsTest, FileOperations) {
    EXPECT_FALSE(ZoFileUtils::fileExists(""));
    EXPECT_FALSE(ZoFileUtils::dirExists(""));
    const QString file = profile() + "/a.txt";
    writeFile(file, "x");
    EXPECT_TRUE(ZoFileUtils::fileExists(file));
    EXPECT_TRUE(ZoFileUtils::removeFile(file));
    EXPECT_FALSE(ZoFileUtils::removeFile(file)); // nothing left to delete
    EXPECT_FALSE(ZoFileUtils::fileExists(file));

    const QString dir = profile() + "/one";
    EXPECT_TRUE(ZoFileUtils::makeDir(dir));
    // A folder that already exists counts as success.
    EXPECT_TRUE(ZoFileUtils::makeDir(dir));
    EXPECT_FALSE(ZoFileUtils::makeDir(profile() + "/x/y")); // one level only
}

TEST_F(ZoFileUtilsTest, RemoveDirTakesHiddenEntriesButNotLinkTargets) {
    const QString dir = profile() + "/tree";
    // Qt leaves hidden entries out of its default listings, and a folder that still holds one
    // cannot be removed.
    writeFile(dir + "/a/b/.hidden", "h");
    writeFile(dir + "/top", "t");
    const QString outside = profile() + "/keep";
    writeFile(outside + "/precious", "p");
    // If the link were followed, precious would go too; yet the link itself must go before the
    // folder can be removed.
    ASSERT_TRUE(QFile::link(outside, dir + "/link"));
    ZoFileUtils::removeDir(dir);
    EXPECT_FALSE(QFileInfo::exists(dir));
    EXPECT_TRUE(QFileInfo::exists(outside + "/precious"));

    writeFile(profile() + "/plain", "p");
    // A path that is a plain file is deleted as well.
    ZoFileUtils::removeDir(profile() + "/plain");
    EXPECT_FALSE(QFileInfo::exists(profile() + "/plain"));
}

TEST_F(ZoFileUtilsTest, CardRoot) {
    const QString card = profile() + "/card";
    QDir().mkpath(card + "/DCIM");
    const QString front = profile() + "/front";
    QDir().mkpath(front + "/FRONT");
    const QString plain = profile() + "/plain";
    QDir().mkpath(plain);
    writeFile(profile() + "/file", "f");
    // Either DCIM or FRONT is enough; a folder with neither, or a plain file, is no card.
    EXPECT_TRUE(ZoFileUtils::isCardRoot(QFileInfo(card)));
    EXPECT_TRUE(ZoFileUtils::isCardRoot(QFileInfo(front)));
    EXPECT_FALSE(ZoFileUtils::isCardRoot(QFileInfo(plain)));
    EXPECT_FALSE(ZoFileUtils::isCardRoot(QFileInfo(profile() + "/file")));
}

} // namespace
