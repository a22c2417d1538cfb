/*
 * Writes JPEG snapshots into a temporary directory and reads them back through FFmpeg, so codec,
 * size and pixel layout are judged from the file on disk. The usual path is a synthetic picture,
 * an encode whose return code is checked, then a probe of the result. The failure tests expect a
 * negative code and an untouched earlier file instead. The last test stands apart and checks the
 * FFmpeg user count relative to its starting value.
 */
#include "zoffmpeg.h"
#include "zojpeg.h"
#include "zomediadata.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSize>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>

#include <string>
#include <vector>

namespace {

// "codec,width,height,pixel format" of the first stream, or the error.
std::string probe(const QString &path) {
    AVFormatContext *fmt = nullptr;
    const QByteArray p = path.toUtf8();
    // A failed open frees the context itself, so this early return has nothing to close.
    if (avformat_open_input(&fmt, p.constData(), nullptr, nullptr) < 0)
        return "cannot open";
    std::string r = "no stream";
    if (avformat_find_stream_info(fmt, nullptr) >= 0 && fmt->nb_streams > 0) {
        const AVCodecParameters *c = fmt->streams[0]->codecpar;
        // The name is null for a format FFmpeg does not know, and a null pointer must not reach
        // the string concatenation below.
        const char *pix = av_get_pix_fmt_name(AVPixelFormat(c->format));
        r = std::string(avcodec_get_name(c->codec_id)) + "," + std::to_string(c->width) + "," +
            std::to_string(c->height) + "," + (pix ? pix : "?");
    }
    avformat_close_input(&fmt);
    return r;
}

struct Picture {
    int w, h;
    // Declaration order matters: v takes its length from u, so u must be built first.
    std::vector<uint8_t> y, u, v;
    Picture(int w_, int h_)
        : w(w_), h(h_), y(size_t(w_) * h_), u(size_t(zoChromaSize(w_)) * zoChromaSize(h_), 100),
          v(u.size(), 160) {
        // Luma runs from 16 to 215 and repeats every 200 bytes: index 199 gives 215, index 200
        // gives 16 again.
        for (size_t i = 0; i < y.size(); ++i)
            y[i] = uint8_t(16 + i % 200);
    }
    int save(const QString &path) const {
        return saveYUV420PToJpeg(y.data(), u.data(), v.data(), w, h, path);
    }
};

class MediaJpegTest : public ::testing::Test {
protected:
    // Each test has a fixture object of its own, so the directory starts empty and is removed
    // afterwards.
    QTemporaryDir dir;
};

TEST_F(MediaJpegTest, FullHdSnapshotProbes) {
    const QString path = dir.filePath("snap.jpg");
    ASSERT_EQ(Picture(1920, 1080).save(path), 0);
    EXPECT_EQ(probe(path), "mjpeg,1920,1080,yuvj420p");
}

TEST_F(MediaJpegTest, OldLongerFileIsReplacedWhole) {
    const QString path = dir.filePath("snap.jpg");
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // At 2 MiB this is far longer than the new picture, so overwriting without truncating
        // would break the 64 KiB bound below.
        old.write(QByteArray(2 * 1024 * 1024, 'x'));
    }
    ASSERT_EQ(Picture(64, 48).save(path), 0);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    ASSERT_GT(bytes.size(), 4);
    EXPECT_LT(bytes.size(), 64 * 1024);
    EXPECT_EQ(uint8_t(bytes[0]), 0xFF);
    EXPECT_EQ(uint8_t(bytes[1]), 0xD8);
    // FF D9 is the JPEG end marker; finding it in the last two bytes shows the picture is complete
    // and nothing follows it.
    EXPECT_EQ(uint8_t(bytes[bytes.size() - 2]), 0xFF);
    EXPECT_EQ(uint8_t(bytes[bytes.size() - 1]), 0xD9);
    EXPECT_EQ(bytes.right(16).count('x'), 0); // no old bytes left at the end
    EXPECT_EQ(probe(path), "mjpeg,64,48,yuvj420p");
}

TEST_F(MediaJpegTest, OddSizesGiveAFileOrACleanFailure) {
    for (auto size : {std::make_pair(641, 480), std::make_pair(640, 481), std::make_pair(1, 1),
                      std::make_pair(3, 5)}) {
        SCOPED_TRACE(testing::Message() << size.first << "x" << size.second);
        // A name per size keeps one round's file from upsetting the existence check of another.
        const QString path =
            dir.filePath(QString("odd-%1x%2.jpg").arg(size.first).arg(size.second));
        const int r = Picture(size.first, size.second).save(path);
        if (r == 0)
            EXPECT_EQ(probe(path), "mjpeg," + std::to_string(size.first) + "," +
                                       std::to_string(size.second) + ",yuvj420p");
        else
            EXPECT_FALSE(QFile::exists(path));
    }
}

TEST_F(MediaJpegTest, FailuresAreNegativeAndKeepTheOldFile) {
    const QString path = dir.filePath("keep.jpg");
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    Picture p(16, 16);
    EXPECT_LT(saveYUV420PToJpeg(p.y.data(), p.u.data(), p.v.data(), 0, 16, path), 0);
    EXPECT_LT(saveYUV420PToJpeg(nullptr, p.u.data(), p.v.data(), 16, 16, path), 0);
    EXPECT_LT(encodeFrameToJpeg(nullptr, path), 0);
    // Three bytes is the length of "old", so none of the rejected calls above truncated or
    // replaced the file.
    EXPECT_EQ(QFile(path).size(), 3);
    EXPECT_LT(p.save(dir.filePath("missing/dir/snap.jpg")), 0);
    EXPECT_LT(p.save(QString()), 0);
}

// A full disk (a file-size limit makes the system refuse the bytes as a
// full disk would): the snapshot is reported failed and the old file stays,
// whether the bytes fail at once (a large picture) or only at the last
// flush (a small one, held in a buffer until then).
TEST_F(MediaJpegTest, FullDiskIsReportedAndKeepsTheOldFile) {
    const QString path = dir.filePath("snap.jpg");
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    const QSize sizes[] = {{640, 360}, {16, 16}};
    // The old file is written once, so the second round also relies on the first having left it
    // alone.
    for (const QSize &size : sizes) {
        // By default this signal ends the process; ignored, the write past the limit fails with an
        // error instead.
        signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
        rlimit small = old;
        // Only the soft limit drops. The hard limit stays, which lets the process raise the soft
        // one again after the save.
        small.rlim_cur = 100;
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
        const int result = Picture(size.width(), size.height()).save(path);
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_LT(result, 0) << size.width();
        QFile kept(path);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("old")) << size.width();
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"snap.jpg"});
    }
}

TEST_F(MediaJpegTest, OtherLayoutsAreConverted) {
    // A decoded 4:2:2 JPEG is encoded in its own layout, NV12 through the scaler.
    AVFrame *f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUVJ422P;
    f->width = 96;
    f->height = 64;
    ASSERT_EQ(av_frame_get_buffer(f, 0), 0);
    // 4:2:2 halves chroma in width only, so all three planes have 64 rows. The line size covers
    // any row padding.
    for (int i = 0; i < 3; ++i)
        memset(f->data[i], 128, size_t(f->linesize[i]) * 64);
    const QString a = dir.filePath("422.jpg");
    EXPECT_EQ(encodeFrameToJpeg(f, a), 0);
    EXPECT_EQ(probe(a), "mjpeg,96,64,yuvj422p");
    av_frame_free(&f);

    // NV12 interleaves U and V at half height: 48 pairs make 96 bytes a row, for 32 rows.
    std::vector<uint8_t> y(96 * 64, 90), uv(96 * 32, 128);
    const QString b = dir.filePath("nv12.jpg");
    EXPECT_EQ(saveNV12ToJpeg(y.data(), uv.data(), 96, 64, b), 0);
    EXPECT_EQ(probe(b), "mjpeg,96,64,yuvj420p");
}

TEST(MediaFfmpegTest, UserCount) {
    // Counting from a base keeps the test independent of users registered earlier; three inits are
    // balanced by three releases.
    const int base = ffmpegUsers();
    EXPECT_EQ(ffmpegInit(), base + 1);
    ffmpegInit();
    EXPECT_EQ(ffmpegInit(), base + 3);
    ffmpegRelease();
    ffmpegRelease();
    ffmpegRelease();
    EXPECT_EQ(ffmpegUsers(), base);
    EXPECT_FALSE(ffmpegErrorText(AVERROR(EINVAL)).isEmpty());
}

} // namespace
