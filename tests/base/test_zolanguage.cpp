/*
 * Checks how ZoLanguage finds, reads and refuses its text files. The root, the language and the
 * table belong to no object and are shared by all tests, so TearDown clears root and language
 * after each one. A test writes files into its own temporary folder, has load() select one and
 * then looks keys up. An untranslated key comes back as itself, which is how the tests see that an
 * entry was not loaded.
 */
#include "zolanguage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class ZoLanguageTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void TearDown() override {
        ZoLanguage::setRoot(QString());
        ZoLanguage::setLanguage(QString());
    }
    void write(const QString &name, const QByteArray &content) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    void load(const QString &name, const QString &root = QString()) {
        // The root goes first, so that the name is looked up in the new folder. Only a null root
        // stands for the test's own folder.
        ZoLanguage::setRoot(root.isNull() ? dir.path() : root);
        ZoLanguage::setLanguage(name);
    }
    static QString tr(const char *key) { return ZoLanguage::translate(key); }
    QTemporaryDir dir;
};

const QByteArray kEnglish = "\"camera\" = \"Camera\";\n"
                            "\"adding_camera\" = \"Adding camera...\";\n"
                            "\"waring\" = \"Waring\";\n";

TEST_F(ZoLanguageTest, PlainFileLoadsEveryEntryAndStripsQuotes) {
    write("english.lg", kEnglish);
    load("english");
    EXPECT_EQ("Camera", tr("camera"));
    EXPECT_EQ("Adding camera...", tr("adding_camera"));
    EXPECT_EQ("Waring", tr("waring"));
    EXPECT_EQ("english", ZoLanguage::language());
}

TEST_F(ZoLanguageTest, MissingKeyTranslatesToItself) {
    write("english.lg", kEnglish);
    load("english");
    EXPECT_EQ("no_such_key", tr("no_such_key"));
}

// Blank lines and comments do not end the file; a line that is no entry
// does, and the entries before it stay.
TEST_F(ZoLanguageTest, BlankLinesAndCommentsAreSkippedAMalformedLineEndsTheReading) {
    // Every text is its key in upper case, so key a must read A when loaded and a when not. In the
    // malformed case b has no equals sign, and c is lost with it although it is well formed.
    struct Case {
        const char *what;
        QByteArray file;
        QStringList translated, untranslated;
    } cases[] = {
        {"blank lines",
         "\"a\" = \"A\";\n\n\"b\" = \"B\";\n \t\n\r\n\"c\" = \"C\";\n",
         {"a", "b", "c"},
         {}},
        {"comments", "# texts\n\"a\" = \"A\";\n  // more\n\"b\" = \"B\";\n", {"a", "b"}, {}},
        {"malformed line", "\"a\" = \"A\";\n\"b\" \"B\";\n\"c\" = \"C\";\n", {"a"}, {"b", "c"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Folder and name are the same in each round, so loading must read the file again.
        write("english.lg", c.file);
        load("english");
        for (const QString &key : c.translated)
            EXPECT_EQ(key.toUpper(), ZoLanguage::translate(key));
        for (const QString &key : c.untranslated)
            EXPECT_EQ(key, ZoLanguage::translate(key));
    }
}

TEST_F(ZoLanguageTest, NameWithSuffixLoadsTheSameFile) {
    write("chinese.lg", QByteArray("\"camera\" = \"") + "摄像机" + "\";\n");
    // The suffix must not be added twice, giving chinese.lg.lg.
    load("chinese.lg");
    EXPECT_EQ(QString::fromUtf8("摄像机"), tr("camera"));
}

TEST_F(ZoLanguageTest, RootWithAndWithoutSlash) {
    write("english.lg", kEnglish);
    for (const QString &root : {dir.path(), dir.path() + "/"}) {
        load("english", root);
        EXPECT_EQ("Camera", tr("camera")) << root.toStdString();
    }
}

TEST_F(ZoLanguageTest, TextWithEqualsSignIsSkipped) {
    // Unlike a malformed line, this entry is dropped alone: sum stays untranslated, but camera
    // after it loads.
    write("english.lg", "\"sum\" = \"1 + 1 = 2\";\n\"camera\" = \"Camera\";\n");
    load("english");
    EXPECT_EQ("sum", tr("sum"));
    EXPECT_EQ("Camera", tr("camera"));
}

TEST_F(ZoLanguageTest, DuplicateKeyLaterTextWins) {
    write("english.lg", "\"camera\" = \"First\";\n\"camera\" = \"Second\";\n");
    load("english");
    EXPECT_EQ("Second", tr("camera"));
}

TEST_F(ZoLanguageTest, CrLfLinesAndMissingLastLineEnd) {
    // A carriage return left on the line would show in the text, and c must count without a line
    // end.
    write("english.lg", "\"a\" = \"A\";\r\n\"b\" = \"B\";\r\n\"c\" = \"C\";");
    load("english");
    EXPECT_EQ("A", tr("a"));
    EXPECT_EQ("B", tr("b"));
    EXPECT_EQ("C", tr("c"));
}

TEST_F(ZoLanguageTest, TrimKeepsTabsAndInnerQuotes) {
    // One quote goes from each end of the text. Stripping every quote there would also lose the
    // one that closes "hi".
    write("english.lg", "\"q\" = \"say \"hi\"\";\n\"t\" = \"\tx\";\n");
    load("english");
    EXPECT_EQ("say \"hi\"", tr("q"));
    EXPECT_EQ("\tx", tr("t"));
}

TEST_F(ZoLanguageTest, MissingFileLeavesTheTableEmpty) {
    write("english.lg", kEnglish);
    load("english");
    ASSERT_EQ("Camera", tr("camera"));
    load("chinese"); // no such file in the folder
    // The English entries must not survive a failed load.
    EXPECT_EQ("camera", tr("camera"));
}

TEST_F(ZoLanguageTest, OversizedOrEndlessFileIsRefused) {
    QByteArray huge = kEnglish;
    // camera stands before the long entry, yet it must not load either: the file is refused as a
    // whole.
    huge += "\"long\" = \"" + QByteArray(2 * 1024 * 1024, 'x') + "\";\n";
    write("english.lg", huge);
    load("english");
    EXPECT_EQ("camera", tr("camera"));
    // No plain file at all: an endless stream of zero bytes.
    ASSERT_TRUE(QFile::link("/dev/zero", dir.filePath("chinese.lg")));
    // A device reports no size that reveals its endless content, so a check of the reported size
    // alone would not end this load.
    load("chinese");
    EXPECT_EQ("camera", tr("camera"));
    write("english.lg", kEnglish);
    load("english");
    EXPECT_EQ("Camera", tr("camera"));
}

TEST_F(ZoLanguageTest, OnlyShippedLanguageNamesAreJoinedIntoAPath) {
    // A file outside the folder that a crafted setting would reach.
    QDir(dir.path()).mkpath("lang");
    write("evil.lg", "\"camera\" = \"Evil\";\n");
    write("lang/english.lg", kEnglish);
    for (const char *name : {"../evil", "../evil.lg", "evil", "", "English", "/etc/passwd"}) {
        // From lang, ../evil leads to a file that exists, so joining the name to the root would
        // bring in Evil.
        load(name, dir.path() + "/lang");
        EXPECT_EQ("camera", tr("camera")) << name;
        EXPECT_EQ(QString(), ZoLanguage::language()) << name;
    }
    // The name alone decides, with or without .lg: there is no chinese.lg in this test's folder.
    EXPECT_TRUE(ZoLanguage::isKnownLanguage("chinese"));
    EXPECT_TRUE(ZoLanguage::isKnownLanguage("english.lg"));
    EXPECT_FALSE(ZoLanguage::isKnownLanguage("../english"));
}

} // namespace
