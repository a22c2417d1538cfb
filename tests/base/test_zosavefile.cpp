// Whole-file replacement: the old file stays as it was until the new one is
// completely written, and a failed write leaves nothing behind.
#include "core_test_support.h"
#include "zosavefile.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class ZoSaveFileTest : public CoreProfileTest {
protected:
    QString folder() const { return profile() + "/files"; }
    QString path() const { return folder() + "/cam.xml"; }
    QStringList entries() const {
        return QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
};

TEST_F(ZoSaveFileTest, FailedFillKeepsTheOldFileAndLeavesNoTemporary) {
    writeFile(path(), "old content");
    for (auto access : {ZoSaveFile::Shared, ZoSaveFile::Private}) {
        EXPECT_FALSE(ZoSaveFile::write(path(), access, [](QIODevice &out) {
            out.write("half of the ne");
            return false; // e.g. the writer failed midway
        }));
        EXPECT_EQ(QByteArray("old content"), readFile(path()));
        EXPECT_EQ(QStringList{"cam.xml"}, entries());
    }
    EXPECT_TRUE(ZoSaveFile::write(path(), ZoSaveFile::Private,
                                  [](QIODevice &out) { return out.write("new") == 3; }));
    EXPECT_EQ(QByteArray("new"), readFile(path()));
    EXPECT_EQ(QStringList{"cam.xml"}, entries());
    struct stat st {};
    ASSERT_EQ(0, stat(QFile::encodeName(path()).constData(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(ZoSaveFileTest, UnwritableFolderOrNoPathReportsFalse) {
    EXPECT_FALSE(
        ZoSaveFile::write(QString(), ZoSaveFile::Shared, [](QIODevice &) { return true; }));
    EXPECT_FALSE(ZoSaveFile::write(profile() + "/missing/x.xml", ZoSaveFile::Shared,
                                   [](QIODevice &) { return true; }));
    if (geteuid() == 0)
        GTEST_SKIP() << "folder permissions do not bind the super-user";
    writeFile(path(), "old content");
    ASSERT_EQ(0, chmod(QFile::encodeName(folder()).constData(), 0500));
    const bool written = ZoSaveFile::write(path(), ZoSaveFile::Private,
                                           [](QIODevice &out) { return out.write("new") == 3; });
    chmod(QFile::encodeName(folder()).constData(), 0700);
    EXPECT_FALSE(written);
    EXPECT_EQ(QByteArray("old content"), readFile(path()));
    EXPECT_EQ(QStringList{"cam.xml"}, entries());
}

} // namespace
