/*
 * Runs the file helpers on small fixture clips and checks both the return code and what lands on
 * disk. Outputs go to a temporary directory that each case gets for itself, so no case sees
 * another's files. Written pictures are opened again with StreamReader to compare their size. The
 * last case needs no files and covers the byte and frame helpers on data in memory.
 */
#include "mediatestsupport.h"
#include "zomediafile.h"
#include "zostreamreader.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// "width x height" of a JPEG file, or "none".
std::string jpegSize(const QString &path) {
    StreamReader r;
    // A JPEG opens as a video stream with one picture, so the decoder context already knows its
    // size. A missing file fails in open and the second half of the condition is not evaluated.
    if (r.open(path.toUtf8().constData()) < 0 || !r.videoContext())
        return "none";
    return std::to_string(r.videoContext()->width) + "x" + std::to_string(r.videoContext()->height);
}

QString fixture(const char *name) {
    return QString::fromStdString(fixturePath(name));
}

class MediaFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
};

TEST_F(MediaFileTest, DumpsSubtitleTextInOrder) {
    const QString text = dir.filePath("subs.txt");
    ASSERT_EQ(dumpSubtitles(fixture("subs.mkv"), text), 0);
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    const int first = all.indexOf("first line");
    const int second = all.indexOf("second line");
    EXPECT_GE(first, 0) << all.constData();
    // indexOf gives -1 for missing text, so a position beyond a valid first one also proves that
    // the second line was found.
    EXPECT_GT(second, first) << all.constData();
}

TEST_F(MediaFileTest, DumpSubtitlesFailures) {
    EXPECT_EQ(dumpSubtitles(fixture("av.mp4"), dir.filePath("a.txt")), -1);
    EXPECT_EQ(dumpSubtitles("/nonexistent.mkv", dir.filePath("b.txt")), -1);
    EXPECT_EQ(dumpSubtitles(fixture("subs.mkv"), dir.filePath("no/such/dir.txt")), -1);
    // A source without subtitles must not leave an output file behind.
    EXPECT_FALSE(QFile::exists(dir.filePath("a.txt")));
}

TEST_F(MediaFileTest, SavesPictureAtATime) {
    struct Case {
        const char *fixture;
        double at;
        int result;
        // Failing rows expect "none", so they also prove that no readable picture was written;
        // 641x481 checks that odd sizes are not rounded.
        const char *size;
    } cases[] = {
        {"av.mp4", 1.0, 0, "160x96"},   {"av.mp4", 0.0, 0, "160x96"},
        {"hevc.mp4", 1.5, 0, "160x96"}, {"odd.mp4", 0.5, 0, "641x481"},
        {"tone.m4a", 0.5, -1, "none"},  {"missing.mp4", 0.0, -1, "none"},
    };
    int n = 0;
    for (const Case &c : cases) {
        // Each row writes its own file; with a shared name a failing row would find the picture of
        // the row before.
        const QString out = dir.filePath(QString("shot%1.jpg").arg(n++));
        EXPECT_EQ(saveFrameAtToJpeg(fixture(c.fixture), out, c.at), c.result) << c.fixture;
        EXPECT_EQ(jpegSize(out), c.size) << c.fixture;
    }
}

TEST_F(MediaFileTest, ReadsMediaInfoAndWritesAMissingThumbnail) {
    ZoMediaInfo info;
    info.thumbPath = dir.filePath("thumb.jpg");
    ASSERT_EQ(readMediaInfo(fixture("av.mp4"), &info, nullptr), 0);
    EXPECT_NEAR(info.duration, 2.0, 0.05);
    EXPECT_EQ(info.width, 160);
    EXPECT_EQ(info.height, 96);
    EXPECT_DOUBLE_EQ(info.frameRate, 25.0);
    EXPECT_EQ(jpegSize(info.thumbPath), "160x96");

    // An existing thumbnail is left alone.
    ZoMediaInfo again;
    again.thumbPath = info.thumbPath;
    // Cut to 3 bytes, the file is no longer a picture, so a size still at 3 afterwards shows it
    // was not rewritten.
    QFile(info.thumbPath).resize(3);
    EXPECT_EQ(readMediaInfo(fixture("hevc.mp4"), &again, nullptr), 0);
    EXPECT_EQ(QFile(info.thumbPath).size(), 3);
}

TEST_F(MediaFileTest, MediaInfoAbortAndFailure) {
    ZoMediaInfo info;
    info.thumbPath = dir.filePath("thumb.jpg");
    // Set before the call: the stream facts are still filled in and the result is 0, but the
    // thumbnail is skipped.
    const volatile uint8_t abort = 1;
    EXPECT_EQ(readMediaInfo(fixture("av.mp4"), &info, &abort), 0);
    EXPECT_EQ(info.width, 160);
    EXPECT_FALSE(QFile::exists(info.thumbPath));
    EXPECT_LT(readMediaInfo("/nonexistent.mp4", &info, nullptr), 0);
}

TEST(MediaByteReaderTest, BigEndianValues) {
    const uint8_t bytes[] = {0x12, 0x34, 0xab, 0xcd, 0xff};
    EXPECT_EQ(zoReadBE16(bytes), 0x1234);
    EXPECT_EQ(zoReadBE16(bytes + 2), 0xabcd);
    EXPECT_EQ(zoReadBE32(bytes), 0x1234abcdu);
    // Starts at an odd offset, so the read must not depend on alignment: 34 ab cd ff.
    EXPECT_EQ(zoReadBE32(bytes + 1), 0x34abcdffu);
    const double d = 2.5;
    EXPECT_DOUBLE_EQ(zoReadDouble(&d), 2.5);
    AVFrame *f = av_frame_alloc();
    zoFreeFrame(&f);
    EXPECT_EQ(f, nullptr);
    // The pointer is already null here, and the next call passes no pointer at all; both must do
    // nothing.
    zoFreeFrame(&f);
    zoFreeFrame(nullptr);
}

} // namespace
