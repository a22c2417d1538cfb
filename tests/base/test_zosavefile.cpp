// Whole-file replacement: the old file stays as it was until the new one is
// completely written, and a failed write leaves nothing behind.
#include "core_test_support.h"
#include "zosavefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class ZoSaveFileTest : public CoreProfileTest {
protected:
    QString folder() const { return profile() + "/files"; }
    QString path() const { return folder() + "/cam.xml"; }
    // Hidden and system entries are listed too, so a leftover temporary file shows whatever its
    // name.
    QStringList entries() const {
        return QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
};

TEST_F(ZoSaveFileTest, FailedFillKeepsTheOldFileAndLeavesNoTemporary) {
    writeFile(path(), "old content");
    for (auto access : {ZoSaveFile::Shared, ZoSaveFile::Private}) {
        // The fill function decides: part of the text is already written when its false calls the
        // save off, whichever access is asked for.
        EXPECT_FALSE(ZoSaveFile::write(path(), access, [](QIODevice &out) {
            out.write("half of the ne");
            return false; // e.g. the writer failed midway
        }));
        EXPECT_EQ(QByteArray("old content"), readFile(path()));
        EXPECT_EQ(QStringList{"cam.xml"}, entries());
    }
    // write() returns the number of bytes taken, so comparing it with 3 also turns a short write
    // into a failure.
    EXPECT_TRUE(ZoSaveFile::write(path(), ZoSaveFile::Private,
                                  [](QIODevice &out) { return out.write("new") == 3; }));
    EXPECT_EQ(QByteArray("new"), readFile(path()));
    EXPECT_EQ(QStringList{"cam.xml"}, entries());
    struct stat st {};
    ASSERT_EQ(0, stat(QFile::encodeName(path()).constData(), &st));
    // Private means read and write for the owner alone; the mask drops the file type bits from the
    // mode.
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(ZoSaveFileTest, UnwritableFolderOrNoPathReportsFalse) {
    // The fill functions here report success, so the false has to come from the path.
    EXPECT_FALSE(
        ZoSaveFile::write(QString(), ZoSaveFile::Shared, [](QIODevice &) { return true; }));
    EXPECT_FALSE(ZoSaveFile::write(profile() + "/missing/x.xml", ZoSaveFile::Shared,
                                   [](QIODevice &) { return true; }));
    if (geteuid() == 0)
        GTEST_SKIP() << "folder permissions do not bind the super-user";
    writeFile(path(), "old content");
    // Mode 0500 lets the folder be listed but no entry be added. The file itself could still be
    // overwritten in place, so this also shows that the save does not fall back to that.
    ASSERT_EQ(0, chmod(QFile::encodeName(folder()).constData(), 0500));
    const bool written = ZoSaveFile::write(path(), ZoSaveFile::Private,
                                           [](QIODevice &out) { return out.write("new") == 3; });
    // Restored before the checks, so that the temporary profile can be deleted whatever they find.
    chmod(QFile::encodeName(folder()).constData(), 0700);
    EXPECT_FALSE(written);
    EXPECT_EQ(QByteArray("old content"), readFile(path()));
    EXPECT_EQ(QStringList{"cam.xml"}, entries());
}

// A full disk: writes beyond a small size fail (a file-size limit makes the
// system refuse them as a full disk would). The save reports it and the old
// file stays whole, whether the bytes fail at once or at the last flush.
TEST_F(ZoSaveFileTest, FullDiskKeepsTheOldFileAndReportsFalse) {
    writeFile(path(), "old content");
    // Otherwise the signal sent at the limit would end the test program.
    signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    rlimit small = old;
    small.rlim_cur = 100;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    bool results[2];
    int i = 0;
    // Both sizes exceed the limit of 100 bytes. The 200 bytes may be accepted into a buffer and
    // fail only when it is flushed; the 20000 are more likely to fail in the write itself.
    for (int size : {200, 20000}) {
        results[i++] = ZoSaveFile::write(path(), ZoSaveFile::Private, [size](QIODevice &out) {
            return out.write(QByteArray(size, 'x')) == size;
        });
    }
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(results[0]);
    EXPECT_FALSE(results[1]);
    EXPECT_EQ(QByteArray("old content"), readFile(path()));
    EXPECT_EQ(QStringList{"cam.xml"}, entries());
}

TEST_F(ZoSaveFileTest, ASymbolicLinkIsNotWrittenThrough) {
    const QString other = profile() + "/precious.txt";
    writeFile(other, "the user's own file");
    // A fixed mode, whatever the umask, so that a Private save reaching the target would show as a
    // change from 0644.
    chmod(QFile::encodeName(other).constData(), 0644);
    QDir().mkpath(folder());
    ASSERT_TRUE(QFile::link(other, path()));
    // Writing through the link would change the user's file, and replacing path() would lose the
    // link. Neither may happen, so the save has to report false.
    EXPECT_FALSE(ZoSaveFile::write(path(), ZoSaveFile::Private,
                                   [](QIODevice &out) { return out.write("<camera/>") == 9; }));
    EXPECT_EQ(QByteArray("the user's own file"), readFile(other));
    EXPECT_TRUE(QFileInfo(path()).isSymLink());
    struct stat st {};
    ASSERT_EQ(0, stat(QFile::encodeName(other).constData(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777);
}

TEST_F(ZoSaveFileTest, StaleTemporaryFilesAreRemovedAndOthersKept) {
    // The removed names end in .xml or .jpg plus a six-character tail, with or without zosave-
    // before it. The bare zosave-, the short tail bak and the .txt name stay.
    struct Case {
        const char *name;
        bool removed;
    } cases[] = {{"cam.xml.zosave-a1B2c3", true}, {"cam.xml.Ab12Cd", true},
                 {"thumb.jpg.x1y2z3", true},      {"cam.xml", false},
                 {"cam.xml.zosave-", false},      {"notes.txt.abcdef", false},
                 {"cam.xml.bak", false}};
    for (const Case &c : cases)
        writeFile(folder() + "/" + c.name, "x");
    int expected = 0;
    // Adds 1 for each true, giving 3 of the 7 files, the number removeStale must return.
    for (const Case &c : cases)
        expected += c.removed;
    EXPECT_EQ(expected, ZoSaveFile::removeStale(folder()));
    for (const Case &c : cases)
        EXPECT_EQ(!c.removed, QFile::exists(folder() + "/" + c.name)) << c.name;
}

} // namespace
