#include "mediatestsupport.h"
#include "zobaseplayer.h"
#include "zoframeconverter.h"
#include "zomediaclock.h"
#include "zomediadata.h"
#include "zopacketmaker.h"
#include "zoplayerdecoder.h"
#include "zoplayeroutput.h"
#include "zovideoview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <mutex>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Virtual time: sleeping moves the clock to the due time at once, so the
// moments pictures are shown are exact.
class FakeClock : public ZoMediaClock {
public:
    double now() const override {
        std::lock_guard<std::mutex> l(mutex);
        ++reads;
        return t;
    }
    void sleepUntil(double due, ZoThread *) const override {
        std::lock_guard<std::mutex> l(mutex);
        if (due > t)
            t = due;
    }
    void set(double v) {
        std::lock_guard<std::mutex> l(mutex);
        t = v;
    }
    int readCount() const {
        std::lock_guard<std::mutex> l(mutex);
        return reads;
    }

private:
    mutable std::mutex mutex;
    mutable double t = 100.0;
    mutable int reads = 0;
};

struct Shown {
    int event;
    double at;
};

class MediaOutputTest : public ::testing::Test {
protected:
    static void onEvent(void *user, int code) {
        MediaOutputTest *self = static_cast<MediaOutputTest *>(user);
        std::lock_guard<std::mutex> l(self->mutex);
        self->shown.push_back({code, self->clock.now()});
    }
    void SetUp() override {
        output.setClock(&clock);
        output.setDecoder(&source);
        output.setVideoView(&view);
        output.setEventCallback(this, onEvent);
    }
    void TearDown() override { output.stop(); }
    std::vector<Shown> waitEvents(size_t n) {
        for (int i = 0; i < 3000; ++i) {
            {
                std::lock_guard<std::mutex> l(mutex);
                if (shown.size() >= n)
                    return shown;
            }
            QThread::msleep(1);
        }
        std::lock_guard<std::mutex> l(mutex);
        return shown;
    }
    void expectShown(const std::vector<Shown> &got, const std::vector<Shown> &want) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].event, want[i].event);
            EXPECT_NEAR(got[i].at, want[i].at, 1e-9);
        }
    }

    FakeClock clock;
    FrameSource source;
    ZoVideoView view;
    ZoPlayerOutput output;
    std::mutex mutex;
    std::vector<Shown> shown;
};

TEST_F(MediaOutputTest, PacesFromThreadStart) {
    const double W = 100.0;
    const struct {
        const char *name;
        std::vector<double> stamps;
        std::vector<double> at;
    } table[] = {
        {"steady", {10.00, 10.04, 10.08, 10.12}, {W, W, W + 0.04, W + 0.08}},
        {"zero first", {0.0, 1 / 15.0, 2 / 15.0, 3 / 15.0}, {W, W, W, W + 2 / 15.0}},
        {"camera clock step ahead",
         {10.00, 10.04, 50.00, 50.04, 50.08},
         {W, W, W + 0.04, W + 0.04, W + 0.08}},
        {"time stamps backwards", {10.00, 10.04, 5.00, 5.04}, {W, W, W + 0.04, W + 0.04}},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        clock.set(W);
        shown.clear();
        source.running = true;
        for (double t : row.stamps)
            source.pushVideo(t);
        output.start();
        std::vector<Shown> got = waitEvents(row.stamps.size());
        source.finish();
        got = waitEvents(row.stamps.size() + 1);
        std::vector<Shown> want;
        for (size_t i = 0; i < row.at.size(); ++i)
            want.push_back({i ? 3 : 0, row.at[i]});
        want.push_back({1, got.back().at});
        expectShown(got, want);
        EXPECT_DOUBLE_EQ(output.time(), row.stamps.back());
        output.stop(); // joins the thread: every event has been raised
        std::lock_guard<std::mutex> l(mutex);
        EXPECT_EQ(shown.size(), want.size()); // no event 2 after 1
    }
}

TEST_F(MediaOutputTest, LateFirstPictureIsNotHeldBack) {
    const double W = 100.0;
    clock.set(W);
    const int before = clock.readCount();
    output.start();
    // The display thread has taken its origin (its first clock reading).
    ASSERT_TRUE(waitUntil([&] { return clock.readCount() > before; }, 10000));
    clock.set(W + 2.0);
    for (double t : {10.0, 10.5, 11.0, 11.5, 12.0, 12.5, 13.0})
        source.pushVideo(t);
    const std::vector<Shown> got = waitEvents(7);
    std::vector<Shown> want;
    for (int i = 0; i < 6; ++i)
        want.push_back({i ? 3 : 0, W + 2.0});
    want.push_back({3, W + 2.5});
    expectShown(got, want);
}

TEST_F(MediaOutputTest, StopRaisesEventTwoOnce) {
    source.pushVideo(1.0);
    output.start();
    waitEvents(1);
    output.stop();
    const std::vector<Shown> got = waitEvents(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].event, 0);
    EXPECT_EQ(got[1].event, 2);
    EXPECT_FALSE(output.isRunning());
    output.stop();
    std::lock_guard<std::mutex> l(mutex);
    EXPECT_EQ(shown.size(), 2u);
}

TEST_F(MediaOutputTest, EndWithoutPictureRaisesNothing) {
    source.finish();
    output.start();
    ASSERT_TRUE([&] {
        for (int i = 0; i < 2000 && output.isRunning(); ++i)
            QThread::msleep(1);
        return !output.isRunning();
    }());
    std::lock_guard<std::mutex> l(mutex);
    EXPECT_TRUE(shown.empty());
}

TEST_F(MediaOutputTest, WithoutViewPicturesAreDroppedSilently) {
    output.setVideoView(nullptr);
    source.pushVideo(1.0);
    source.pushVideo(1.04);
    output.start();
    for (int i = 0; i < 2000 && source.queued(); ++i)
        QThread::msleep(1);
    EXPECT_EQ(source.queued(), 0);
    output.stop();
    std::lock_guard<std::mutex> l(mutex);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].event, 2); // only the stop
}

TEST_F(MediaOutputTest, RestartResetsFirstFrameEvent) {
    source.pushVideo(1.0);
    output.start();
    waitEvents(1);
    output.stop();
    source.pushVideo(2.0);
    output.start();
    const std::vector<Shown> got = waitEvents(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].event, 0);
}

AVFrame *makeFrame(AVPixelFormat format, int w, int h) {
    AVFrame *f = av_frame_alloc();
    f->format = format;
    f->width = w;
    f->height = h;
    EXPECT_EQ(av_frame_get_buffer(f, 0), 0);
    return f;
}

void fill(AVFrame *f, int plane, int rows, int bytes, int value) {
    for (int r = 0; r < rows; ++r)
        memset(f->data[plane] + r * f->linesize[plane], value, size_t(bytes));
}

TEST(MediaZoFrameConverterTest, AnyLayoutBecomes420) {
    ZoFrameConverter conv;
    {
        SCOPED_TRACE("yuvj422p keeps full range");
        AVFrame *f = makeFrame(AV_PIX_FMT_YUVJ422P, 6, 4);
        fill(f, 0, 4, 6, 200);
        fill(f, 1, 4, 3, 60);
        fill(f, 2, 4, 3, 190);
        ZoYUV420P *p = conv.convert(f);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(p->fullRange);
        EXPECT_NEAR(p->y[6 * 4 - 1], 200, 1);
        EXPECT_NEAR(p->u[3 * 2 - 1], 60, 1);
        EXPECT_NEAR(p->v[0], 190, 1);
        delete p;
        av_frame_free(&f);
    }
    {
        SCOPED_TRACE("grey has neutral chroma");
        AVFrame *f = makeFrame(AV_PIX_FMT_GRAY8, 5, 3);
        f->color_range = AVCOL_RANGE_JPEG;
        fill(f, 0, 3, 5, 77);
        ZoYUV420P *p = conv.convert(f);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(p->fullRange);
        EXPECT_NEAR(p->y[14], 77, 1);
        EXPECT_NEAR(p->u[5], 128, 1); // 3 x 2 chroma of an odd size
        EXPECT_NEAR(p->v[5], 128, 1);
        delete p;
        av_frame_free(&f);
    }
    {
        SCOPED_TRACE("10-bit");
        AVFrame *f = makeFrame(AV_PIX_FMT_YUV420P10LE, 4, 2);
        for (int plane = 0; plane < 3; ++plane) {
            const int w = plane ? 2 : 4, h = plane ? 1 : 2;
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < w; ++c)
                    reinterpret_cast<uint16_t *>(f->data[plane] + r * f->linesize[plane])[c] =
                        plane ? 512 : 940;
        }
        ZoYUV420P *p = conv.convert(f);
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(p->fullRange);
        EXPECT_NEAR(p->y[7], 235, 1);
        EXPECT_NEAR(p->u[1], 128, 1);
        delete p;
        av_frame_free(&f);
    }
    {
        SCOPED_TRACE("odd 4:2:0 is copied with its last chroma column");
        AVFrame *f = makeFrame(AV_PIX_FMT_YUV420P, 5, 3);
        fill(f, 1, 2, 3, 1);
        f->data[1][f->linesize[1] + 2] = 99;
        ZoYUV420P *p = conv.convert(f);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->u[3 + 2], 99);
        delete p;
        av_frame_free(&f);
    }
    EXPECT_EQ(conv.convert(nullptr), nullptr);
}

// The real decoder and output behind a scripted input.
class RealStagesPlayer : public ZoBasePlayer {
public:
    explicit RealStagesPlayer(ZoVideoView *v) : view(v) {}
    ~RealStagesPlayer() override {
        stop();
        close();
    }
    ZoBasePlayerInput *createInput() override { return scripted = new ScriptedInput; }
    ZoBasePlayerDecoder *createDecoder() override { return new ZoPlayerDecoder; }
    ZoBasePlayerOutput *createOutput() override {
        ZoPlayerOutput *o = new ZoPlayerOutput;
        o->setVideoView(view);
        return o;
    }
    ScriptedInput *scripted = nullptr;

private:
    ZoVideoView *view;
};

// Pause, resume, flush, a stream that ends and starts again, and stop,
// while packets keep coming: every packet and frame is freed once (the
// address checker) and no stage reads another's state unguarded (the
// thread checker).
TEST(MediaPlayerStagesTest, LifeCycleUnderTraffic) {
    const std::vector<FixtureFrame> jpeg = splitStream("clip.mjpeg", AV_CODEC_ID_MJPEG);
    ASSERT_FALSE(jpeg.empty());
    ZoVideoView view;
    RealStagesPlayer player(&view);
    ASSERT_EQ(player.open(), 0);
    ScriptedInput *in = player.scripted;
    player.start();
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        for (int i = 0; feeding.load(); ++i) {
            const FixtureFrame &f = jpeg[size_t(i) % jpeg.size()];
            in->pushVideo(
                zoMakeInputPacket(f.bytes.data(), int(f.bytes.size()), 0x4F, 1, 1, 0.002 * i));
            if (in->videoQueued() > 20)
                sleepMs(1);
        }
    });
    for (int round = 0; round < 12; ++round) {
        sleepMs(5);
        player.pause();
        EXPECT_FALSE(player.isPlaying());
        player.resume();
        player.flush();
        sleepMs(round % 3);
        if (round % 4 == 1) {
            // The stream ends; a resume while the output drains restarts both.
            in->finish();
            sleepMs(round % 2);
            player.resume();
            in->start();
            player.resume();
        }
    }
    player.stop();
    feeding = false;
    feeder.join();
    EXPECT_FALSE(player.isPlaying());
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
