/*
 * Holds ZoUtils to fixed results for text width, width-limited cuts, path splitting and logging.
 * The width and path tests are tables run through one loop, with input and expected text side by
 * side. The log tests share process-wide state: the enabled flag, the open log file and standard
 * output. A test that turns logging on therefore turns it off and closes the file again, and
 * StdoutCapture must give standard output back before the results are compared.
 */
#include "zoutils.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

// Ten characters, all above U+0100, so the full width is 10 * 2 = 20, or 10 * 3 = 30 with a wide
// width of 3.
const QString kChinese10 = QString::fromUtf8("一二三四五六七八九十");
const QString kEmoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // U+1F600, a surrogate pair

// wideWidth is what one code point from U+0100 upwards counts; lower ones count 1. With 2, "aé中"
// gives 1 + 1 + 2 = 4.
struct WidthCase {
    QString text;
    int wideWidth;
    int expected;
};

TEST(ZoUtilsDisplayWidth, Table) {
    const WidthCase cases[] = {
        {"", 2, 0},
        {"abc", 2, 3},
        {QString::fromUtf8("aé中"), 2, 4}, // é is below U+0100
        {QString::fromUtf8("ÿ"), 2, 1},    // U+00FF counts 1
        {QString::fromUtf8("Ā"), 2, 2},    // U+0100 counts wide
        {kChinese10, 2, 20},
        {kChinese10, 3, 30},
        {kEmoji, 2, 2}, // one code point, not two
        {"a" + kEmoji + "b", 2, 4},
    };
    for (const WidthCase &c : cases)
        EXPECT_EQ(c.expected, ZoUtils::displayWidth(c.text, c.wideWidth)) << c.text.toStdString();
}

// A maxWidth of zero or less means no limit. Otherwise the longest prefix that fits is expected:
// at 19, nine Chinese characters take 18 and a tenth would make 20.
struct LeftCase {
    QString text;
    int maxWidth;
    QString expected;
};

TEST(ZoUtilsLeftByWidth, Table) {
    const QString alphabet = "abcdefghijklmnopqrstuvwxyz";
    const QString emojis = kEmoji + kEmoji + kEmoji;
    const LeftCase cases[] = {
        {alphabet, 20, alphabet.left(20)},
        {alphabet, 0, alphabet},
        {alphabet, -3, alphabet},
        {kChinese10 + "x", 20, kChinese10},
        {kChinese10, 19, kChinese10.left(9)},
        {"a" + kChinese10, 2, "a"},
        {"", 20, ""},
        {emojis, 5, kEmoji + kEmoji}, // never half an emoji
        {"x" + emojis, 2, "x"},       // the pair does not fit: cut before it
        {"x" + emojis, 3, "x" + kEmoji},
    };
    for (const LeftCase &c : cases) {
        const QString got = ZoUtils::leftByWidth(c.text, 2, c.maxWidth);
        EXPECT_EQ(c.expected, got) << c.text.toStdString() << " / " << c.maxWidth;
        ASSERT_FALSE(!got.isEmpty() && got.back().isHighSurrogate()) << "cut inside a pair";
    }
}

TEST(ZoUtilsPaths, DirNameAndSuffixes) {
    // Both slash kinds separate, even mixed in one path. suffix takes the text after the last dot,
    // while stripSuffix turns "file.tar.gz" into "file". dirOfFile drops the last component of a
    // path with a suffix but keeps "a/b\c" whole.
    const struct {
        const char *path, *dirName, *suffix, *stripSuffix, *dirOfFile;
    } cases[] = {
        {"C:\\Users\\me\\pic.jpg", "C:\\Users\\me", "jpg", "C:\\Users\\me\\pic", "C:\\Users\\me"},
        {"/home/me/video.mp4", "/home/me", "mp4", "/home/me/video", "/home/me"},
        {"a/b\\c", "a/b", "", "a/b\\c", "a/b\\c"},
        {"file.tar.gz", "file.tar.gz", "gz", "file", "file.tar.gz"},
        {"bare", "bare", "", "bare", "bare"},
        {"dot.", "dot.", "", "dot", "dot."},
        {"", "", "", "", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(QString(c.dirName), ZoUtils::dirName(c.path)) << c.path;
        EXPECT_EQ(QString(c.suffix), ZoUtils::suffix(c.path)) << c.path;
        EXPECT_EQ(QString(c.stripSuffix), ZoUtils::stripSuffix(c.path)) << c.path;
        EXPECT_EQ(QString(c.dirOfFile), ZoUtils::dirOfFile(c.path)) << c.path;
    }
    EXPECT_TRUE(ZoUtils::isSeparator(QChar('/')));
    EXPECT_TRUE(ZoUtils::isSeparator(QChar('\\')));
    EXPECT_FALSE(ZoUtils::isSeparator(QChar(':')));
    EXPECT_TRUE(ZoUtils::isSeparator("a/b", 1));
    // Index 7 lies past the end of the three characters and must give false.
    EXPECT_FALSE(ZoUtils::isSeparator("a/b", 7));
    EXPECT_TRUE(ZoUtils::startsWith("Quorral", "Quo"));
    EXPECT_FALSE(ZoUtils::startsWith("Quorral", "quo"));
}

// Captures what the process writes to standard output meanwhile.
class StdoutCapture {
public:
    StdoutCapture() {
        // Text buffered earlier has to leave before the descriptor is switched, or it would land
        // in the capture.
        fflush(stdout);
        saved = dup(fileno(stdout));
        tmp = tmpfile();
        dup2(fileno(tmp), fileno(stdout));
    }
    // Call once per capture: it closes both the saved descriptor and the temporary file. The flush
    // comes before the switch back, since text still buffered would otherwise reach the real
    // output and be missing here.
    std::string finish() {
        fflush(stdout);
        dup2(saved, fileno(stdout));
        close(saved);
        std::string out;
        // The duplicated descriptor shares its offset with tmp, so after the writes it stands at
        // the end.
        rewind(tmp);
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, tmp)) > 0)
            out.append(buf, n);
        fclose(tmp);
        return out;
    }

private:
    int saved;
    FILE *tmp;
};

TEST(ZoUtilsLog, OffByDefaultPrintsNothing) {
    ASSERT_FALSE(ZoUtils::isLogEnabled());
    StdoutCapture cap;
    ZoUtils::log("%s device inited\n", 3, "UID1");
    EXPECT_EQ("", cap.finish());
}

TEST(ZoUtilsLog, EnabledWritesStampedLineToFileAndPlainToStdout) {
    QTemporaryDir dir;
    const QString path = dir.filePath("q.log");
    ZoUtils::openLogFile(path);
    ZoUtils::setLogEnabled(true);
    StdoutCapture cap;
    ZoUtils::log("%s has %d items %s\n", 3, "list", 42, "and more");
    const std::string out = cap.finish();
    ZoUtils::setLogEnabled(false);
    ZoUtils::closeLogFile();
    EXPECT_EQ("list has 42 items and more\n", out);

    FILE *f = fopen(path.toLocal8Bit().constData(), "r");
    ASSERT_NE(nullptr, f);
    char line[256] = {};
    ASSERT_NE(nullptr, fgets(line, sizeof line, f));
    fclose(f);
    // "[YYYY/MM/DD HH:MM:SS] " then the message, formatted a second time.
    const std::string s(line);
    // The stamp takes 1 + 10 + 1 + 8 = 20 characters, "] " sits at 20 and 21, and the message
    // starts at 22. A shorter line would make substr(22) throw.
    ASSERT_GE(s.size(), 22u);
    EXPECT_EQ('[', s[0]);
    EXPECT_EQ('/', s[5]);
    EXPECT_EQ("] ", s.substr(20, 2));
    EXPECT_EQ("list has 42 items and more\n", s.substr(22));
}

TEST(ZoUtilsLog, OverlongLineIsCutToTheBuffer) {
    QTemporaryDir dir;
    const QString path = dir.filePath("long.log");
    ZoUtils::openLogFile(path);
    ZoUtils::setLogEnabled(true);
    const std::string big(10000, 'z');
    StdoutCapture cap;
    ZoUtils::log("%s", 3, big.c_str());
    // The text is not needed, but the call restores standard output.
    cap.finish();
    ZoUtils::setLogEnabled(false);
    ZoUtils::closeLogFile();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Counts the whole file, one byte less than 4096.
    EXPECT_EQ(4095, f.size());
}

} // namespace
