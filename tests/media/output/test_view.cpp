/*
 * Renders pictures in a real ZoVideoView and compares the grabbed pixels with colours computed
 * here, so upload, scaling and colour conversion are tested together. Planes holds the source
 * bytes and turns them into either a ZoYUV420P for displayFrame or an AVFrame for displayPicture;
 * the fixture's show and showPicture pass them on and return the image. expectedRgb works out the
 * reference colour, and unshearedMismatches applies it to nearly a whole picture. The last tests
 * cover black output, shared repaints and snapshots. The tests that grab need a window that can be
 * exposed.
 */
#include "zoffmpeg.h"
#include "zomediadata.h"
#include "zovideoview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Tightly packed 4:2:0 source planes, each filled with one value at first. Chroma sizes come from
// zoChromaSize in both directions, so odd widths and heights work too.
struct Planes {
    int w, h;
    std::vector<uint8_t> y, u, v;
    Planes(int w_, int h_, int Y, int U, int V)
        : w(w_), h(h_), y(size_t(w_) * h_, uint8_t(Y)),
          u(size_t(zoChromaSize(w_)) * zoChromaSize(h_), uint8_t(U)),
          v(size_t(zoChromaSize(w_)) * zoChromaSize(h_), uint8_t(V)) {}
    // The planes in a decoded-style frame whose rows are padded to align.
    AVFrame *frame(int align) const {
        AVFrame *f = av_frame_alloc();
        f->format = AV_PIX_FMT_YUV420P;
        f->width = w;
        f->height = h;
        EXPECT_EQ(av_frame_get_buffer(f, align), 0);
        const std::vector<uint8_t> *src[3] = {&y, &u, &v};
        // Rows are copied singly because linesize may exceed the row's width. The padding is left
        // as allocated, so a view that took linesize for the width would show it.
        for (int p = 0; p < 3; ++p) {
            const int pw = p ? zoChromaSize(w) : w, ph = p ? zoChromaSize(h) : h;
            for (int r = 0; r < ph; ++r)
                memcpy(f->data[p] + r * f->linesize[p], src[p]->data() + size_t(r) * pw,
                       size_t(pw));
        }
        return f;
    }
    ZoYUV420P *make(bool fullRange = false) const {
        const uint8_t *p[3] = {y.data(), u.data(), v.data()};
        ZoYUV420P *f = new ZoYUV420P(p, w, h, nullptr);
        f->fullRange = fullRange;
        return f;
    }
};

int clampByte(double x) {
    return int(std::lround(std::min(255.0, std::max(0.0, x))));
}

// The colours the view must show for one YUV triple.
void expectedRgb(double Y, double U, double V, bool full, int rgb[3]) {
    // Luma goes to 0..1 and chroma to about -0.5..0.5. 128 lands at 0.00196 rather than zero, so
    // full-range black (0,128,128) is expected as (1,0,1).
    Y /= 255.0, U = U / 255.0 - 0.5, V = V / 255.0 - 0.5;
    double r, g, b;
    if (full) {
        r = Y + 1.402 * V, g = Y - 0.344136 * U - 0.714136 * V, b = Y + 1.772 * U;
    } else {
        // Limited range puts black at 16 and white at 235: 219 * 1.164 is about 255.
        Y -= 16.0 / 255.0;
        r = 1.164 * Y + 1.596 * V, g = 1.164 * Y - 0.392 * U - 0.813 * V, b = 1.164 * Y + 2.017 * U;
    }
    rgb[0] = clampByte(r * 255), rgb[1] = clampByte(g * 255), rgb[2] = clampByte(b * 255);
}

class MediaViewTest : public ::testing::Test {
protected:
    void SetUp() override { view.reset(new ZoVideoView); }
    // Sizing and exposure come first, then the picture. grabFramebuffer renders and reads back in
    // one call, so no repaint has to be awaited.
    QImage show(int w, int h, ZoYUVData *frame) {
        view->resize(w, h);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->displayFrame(frame);
        return view->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    }
    // The same for a decoded picture, handed over by reference.
    QImage showPicture(int w, int h, AVFrame *picture) {
        view->resize(w, h);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        // Only the buffers change hands: the caller still owns the emptied AVFrame and frees it.
        view->displayPicture(picture);
        EXPECT_EQ(picture->buf[0], nullptr); // taken over
        return view->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    }
    static bool isBlack(QRgb p) { return qRed(p) == 0 && qGreen(p) == 0 && qBlue(p) == 0; }

    std::unique_ptr<ZoVideoView> view;
};

TEST_F(MediaViewTest, LetterboxGeometry) {
    // One side fills the window and the other shrinks: 1920x1080 at width 400 is 225 high, 225 /
    // 300 = 0.75; 640x480 at height 300 is 400 wide, 400 / 1000 = 0.4.
    const struct {
        int ww, wh, pw, ph;
        double sx, sy;
    } table[] = {
        {400, 300, 1920, 1080, 1.0, 0.75}, // wider picture: bars above and below
        {1000, 300, 640, 480, 0.4, 1.0},   // taller picture: bars left and right
        {320, 240, 640, 480, 1.0, 1.0},    // same proportions: full-height branch
    };
    for (const auto &row : table) {
        SCOPED_TRACE(testing::Message()
                     << row.pw << "x" << row.ph << " in " << row.ww << "x" << row.wh);
        const QImage img = show(row.ww, row.wh, Planes(row.pw, row.ph, 180, 128, 128).make());
        double sx = 0, sy = 0;
        view->getDisplayScale(&sx, &sy);
        EXPECT_NEAR(sx, row.sx, 1e-6);
        EXPECT_NEAR(sy, row.sy, 1e-6);
        float q[8];
        view->quad(q);
        EXPECT_FLOAT_EQ(q[0], -float(row.sx));
        EXPECT_FLOAT_EQ(q[1], -float(row.sy));
        EXPECT_FLOAT_EQ(q[6], float(row.sx));
        EXPECT_FLOAT_EQ(q[7], float(row.sy));
        // Pixel positions below assume one image pixel per window unit, so a scaled display stops
        // the test here.
        ASSERT_EQ(img.width(), row.ww);
        // Inside the picture grey, the bars black.
        EXPECT_FALSE(isBlack(img.pixel(row.ww / 2, row.wh / 2)));
        // For 400x300 at 0.75 this is 37.5, rounded to 38. The limit of 2 below skips sides
        // without bars, and the inner probes stay two pixels clear of the edge.
        const int barH = int(std::lround(row.wh * (1.0 - row.sy) / 2.0));
        const int barW = int(std::lround(row.ww * (1.0 - row.sx) / 2.0));
        if (barH > 2) {
            EXPECT_TRUE(isBlack(img.pixel(row.ww / 2, 1)));
            EXPECT_TRUE(isBlack(img.pixel(row.ww / 2, row.wh - 2)));
            EXPECT_FALSE(isBlack(img.pixel(row.ww / 2, barH + 2)));
        }
        if (barW > 2) {
            EXPECT_TRUE(isBlack(img.pixel(1, row.wh / 2)));
            EXPECT_TRUE(isBlack(img.pixel(row.ww - 2, row.wh / 2)));
            EXPECT_FALSE(isBlack(img.pixel(barW + 2, row.wh / 2)));
        }
    }
}

TEST_F(MediaViewTest, ColourPatchesMatchTheMatrix) {
    // In limited range 81,90,240 gives pure red: green comes to about -1 and is clamped to 0, so
    // the patches also cover clamping.
    const struct {
        int y, u, v;
        bool full;
    } table[] = {
        {16, 128, 128, false}, {235, 128, 128, false}, {81, 90, 240, false}, {145, 54, 34, false},
        {41, 240, 110, false}, {126, 128, 128, false}, {0, 128, 128, true},  {255, 128, 128, true},
        {76, 85, 255, true},   {150, 44, 21, true},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(testing::Message()
                     << row.y << "," << row.u << "," << row.v << (row.full ? " full" : " limited"));
        const QImage img = show(64, 64, Planes(64, 64, row.y, row.u, row.v).make(row.full));
        int want[3];
        expectedRgb(row.y, row.u, row.v, row.full, want);
        const QRgb got = img.pixel(32, 32);
        EXPECT_NEAR(qRed(got), want[0], 3);
        EXPECT_NEAR(qGreen(got), want[1], 3);
        EXPECT_NEAR(qBlue(got), want[2], 3);
    }
}

// Pixels of the grabbed image that do not show the planes' colours (the
// test pattern of OddRowLengthsDrawUnsheared).
int unshearedMismatches(const QImage &img, const Planes &p) {
    const int w = p.w, h = p.h, cw = zoChromaSize(w), ch = zoChromaSize(h);
    int bad = 0;
    for (int r = 0; r < h; ++r) {
        // Chroma is sampled between rows with linear filtering.
        const double cv = std::min(std::max((r + 0.5) / 2.0 - 0.5, 0.0), double(ch - 1));
        // Row 1 maps to 0.25, a blend of three quarters chroma row 0 and one quarter row 1; the
        // outer rows clamp to the edge.
        const int r0 = int(cv), r1 = std::min(r0 + 1, ch - 1);
        const double f = cv - r0;
        // Only column 0 is read, and V is taken as 128 below: the pattern must keep U constant
        // along a row.
        const double u = (1 - f) * p.u[size_t(r0 * cw)] + f * p.u[size_t(r1 * cw)];
        for (int c = 2; c < w - 2; ++c) {
            int want[3];
            expectedRgb(p.y[size_t(r * w + c)], u, 128, false, want);
            const QRgb got = img.pixel(c, r);
            if (std::abs(qRed(got) - want[0]) > 3 || std::abs(qGreen(got) - want[1]) > 3 ||
                std::abs(qBlue(got) - want[2]) > 3)
                ++bad;
        }
    }
    return bad;
}

// Luma rises by 3 a column and 7 a row, within 20..219. A row read two bytes off is wrong by 6,
// about 7 levels after the 1.164 gain, which the tolerance of 3 catches.
Planes rowPattern(int w, int h) {
    Planes p(w, h, 0, 128, 128);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            p.y[size_t(r * w + c)] = uint8_t(20 + (c * 3 + r * 7) % 200);
    const int cw = zoChromaSize(w), ch = zoChromaSize(h);
    // U steps by 4 from row to row, 112 to 140, so a wrong chroma row shows too, about 8 levels in
    // blue.
    for (int r = 0; r < ch; ++r)
        for (int c = 0; c < cw; ++c)
            p.u[size_t(r * cw + c)] = uint8_t(128 + (r % 8) * 4 - 16);
    return p;
}

// A width whose rows are not a multiple of 4 bytes must not shear.
TEST_F(MediaViewTest, OddRowLengthsDrawUnsheared) {
    // OpenGL's default unpack alignment of 4 would take 642-byte rows as 644, starting each row
    // two bytes further off than the last.
    for (int w : {642, 641}) {
        SCOPED_TRACE(w);
        const int h = 120;
        const Planes p = rowPattern(w, h);
        const QImage img = show(w, h, p.make());
        EXPECT_EQ(unshearedMismatches(img, p), 0);
    }
}

// Decoded pictures keep their padded rows: they are drawn from their own
// buffers, unsheared, and redrawn after a resize without being handed in
// again.
TEST_F(MediaViewTest, DecodedPicturesAreDrawnFromTheirOwnRows) {
    for (int w : {642, 641, 96}) {
        for (int align : {32, 64}) {
            SCOPED_TRACE(testing::Message() << w << " aligned " << align);
            const int h = 120;
            const Planes p = rowPattern(w, h);
            AVFrame *f = p.frame(align);
            // 642 and 641 must have padding for the test to mean anything. 96 is a multiple of 32
            // and may have none, which covers the unpadded case.
            ASSERT_GT(f->linesize[0], w == 96 ? 95 : w);
            // Saved before the call, which leaves f empty.
            const uint8_t *rows = f->data[0];
            const QImage img = showPicture(w, h, f);
            EXPECT_EQ(unshearedMismatches(img, p), 0);
            // refPicture fills an empty frame with a further reference, which must be released
            // here.
            AVFrame *on = av_frame_alloc();
            ASSERT_TRUE(view->refPicture(on));
            EXPECT_EQ(on->data[0], rows); // not a copy
            av_frame_free(&on);
            av_frame_free(&f);
            // Only the window changes. The taller window adds bars, and returning to the first
            // size must bring back the same pixels from the held picture.
            view->resize(w, h + 40);
            const QImage again = view->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
            EXPECT_FALSE(isBlack(again.pixel(w / 2, (h + 40) / 2)));
            view->resize(w, h);
            const QImage back = view->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
            EXPECT_EQ(unshearedMismatches(back, p), 0);
        }
    }
}

// A stream that changes size mid-way, as a camera switching quality does:
// each picture is drawn at its own size and proportions.
TEST_F(MediaViewTest, DecodedPicturesChangeSizeMidStream) {
    // Scales for a 320x180 window: 96x64 at height 180 is 270 wide, 270 / 320 = 0.84375.
    const struct {
        int pw, ph;
        double sx, sy;
    } table[] = {
        {96, 64, 0.84375, 1.0}, {641, 481, 0.749610, 1.0}, {1920, 800, 1.0, 0.740741},
        {5, 7, 0.401786, 1.0},  {640, 480, 0.75, 1.0},
    };
    int want[3];
    expectedRgb(81, 90, 240, false, want);
    for (const auto &row : table) {
        SCOPED_TRACE(testing::Message() << row.pw << "x" << row.ph);
        AVFrame *f = Planes(row.pw, row.ph, 81, 90, 240).frame(32);
        const QImage img = showPicture(320, 180, f);
        av_frame_free(&f);
        const QRgb got = img.pixel(160, 90);
        EXPECT_NEAR(qRed(got), want[0], 3);
        EXPECT_NEAR(qGreen(got), want[1], 3);
        EXPECT_NEAR(qBlue(got), want[2], 3);
        double sx = 0, sy = 0;
        view->getDisplayScale(&sx, &sy);
        EXPECT_NEAR(sx, row.sx, 1e-4);
        EXPECT_NEAR(sy, row.sy, 1e-4);
    }
    // A layout the view cannot draw shows black instead.
    AVFrame *nv12 = av_frame_alloc();
    // NV12 interleaves its chroma in one plane instead of two. showPicture still expects it to be
    // taken over, and refPicture below then finds nothing to give.
    nv12->format = AV_PIX_FMT_NV12;
    nv12->width = 64;
    nv12->height = 48;
    ASSERT_EQ(av_frame_get_buffer(nv12, 32), 0);
    EXPECT_TRUE(isBlack(showPicture(320, 180, nv12).pixel(160, 90)));
    av_frame_free(&nv12);
    AVFrame *none = av_frame_alloc();
    EXPECT_FALSE(view->refPicture(none));
    av_frame_free(&none);
}

// Pictures change size from one to the next, down to a single pixel, and
// odd sizes keep their last chroma column and row.
TEST_F(MediaViewTest, SizeChangesAndTinyPictures) {
    // Order matters: the same view goes from large to tiny and back, and the final row repeats the
    // first, so leftovers of an earlier size could show.
    const struct {
        int ww, wh, pw, ph;
    } table[] = {
        {320, 180, 1920, 1080}, {320, 180, 3, 3}, {320, 180, 1, 1},       {320, 180, 641, 481},
        {1, 1, 640, 360},       {97, 31, 5, 7},   {320, 180, 1920, 1080},
    };
    int want[3];
    expectedRgb(81, 90, 240, false, want);
    for (const auto &row : table) {
        SCOPED_TRACE(testing::Message()
                     << row.pw << "x" << row.ph << " in " << row.ww << "x" << row.wh);
        const QImage img = show(row.ww, row.wh, Planes(row.pw, row.ph, 81, 90, 240).make());
        ASSERT_EQ(img.width(), row.ww);
        const QRgb got = img.pixel(row.ww / 2, row.wh / 2);
        EXPECT_NEAR(qRed(got), want[0], 3);
        EXPECT_NEAR(qGreen(got), want[1], 3);
        EXPECT_NEAR(qBlue(got), want[2], 3);
    }
    // A record without planes draws black instead of reading them.
    const QImage img = show(64, 64, new ZoYUVData(64, 64));
    EXPECT_TRUE(isBlack(img.pixel(32, 32)));
}

TEST_F(MediaViewTest, NullFrameIsAllBlack) {
    // A coloured picture comes first, so black afterwards proves it was dropped. Its scale of
    // about 0.667 across must also go back to 1.
    show(200, 100, Planes(320, 240, 200, 100, 150).make());
    const QImage img = show(200, 100, nullptr);
    for (int r = 0; r < img.height(); r += 3)
        for (int c = 0; c < img.width(); c += 3)
            ASSERT_TRUE(isBlack(img.pixel(c, r))) << c << "," << r;
    double sx = 0, sy = 0;
    view->getDisplayScale(&sx, &sy);
    EXPECT_EQ(sx, 1.0);
    EXPECT_EQ(sy, 1.0);
}

TEST_F(MediaViewTest, PicturesFasterThanTheGuiShareOneRepaint) {
    QSignalSpy queued(view.get(), &ZoVideoView::updateAsyncSignal);
    const Planes grey(64, 48, 100, 128, 128);
    // No events are processed in the loop, so the first frame's request is still pending for the
    // other four.
    for (int i = 0; i < 5; ++i)
        view->displayFrame(grey.make());
    EXPECT_EQ(queued.count(), 1);
    QCoreApplication::processEvents(); // the repaint is scheduled
    view->displayFrame(grey.make());
    view->updateAsync();
    EXPECT_EQ(queued.count(), 2);
}

TEST_F(MediaViewTest, SnapshotNeedsAPicture) {
    QTemporaryDir dir;
    const QString path = dir.filePath("snap.jpg");
    EXPECT_FALSE(view->saveSnapshot(path));
    EXPECT_FALSE(QFile::exists(path));
    // setFrame is enough: the snapshot needs a held picture, not a shown window.
    view->setFrame(Planes(64, 48, 100, 128, 128).make());
    EXPECT_TRUE(view->saveSnapshot(path));
    EXPECT_GT(QFile(path).size(), 100);
    EXPECT_FALSE(view->saveSnapshot(dir.filePath("missing/snap.jpg"))); // a failed write says so
    view->clear();
    EXPECT_FALSE(view->saveSnapshot(path));
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
