#include "mediatestsupport.h"
#include "zobaseplayer.h"
#include "zoframeconverter.h"
#include "zojpeg.h"
#include "zomediaclock.h"
#include "zomediadata.h"
#include "zopacketmaker.h"
#include "zoplayerdecoder.h"
#include "zoplayeroutput.h"
#include "zovideoview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QThread>
#include <mutex>

#include <algorithm>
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

// 4:2:0 passes by reference; other layouts convert into the converter's
// pool, which a view holding two pictures at a time keeps at a few buffers
// per size, and a new size gets buffers of its own.
TEST(MediaZoFrameConverterTest, PicturesPassByReferenceOrConvertIntoReusedBuffers) {
    ZoFrameConverter conv;
    AVFrame *held[2] = {av_frame_alloc(), av_frame_alloc()};
    {
        AVFrame *f = makeFrame(AV_PIX_FMT_YUV420P, 5, 3);
        ASSERT_EQ(conv.toPicture(f, held[0]), 0);
        EXPECT_EQ(held[0]->data[0], f->data[0]);
        EXPECT_EQ(held[0]->linesize[0], f->linesize[0]);
        EXPECT_EQ(conv.buffersMade(), 0);
        av_frame_free(&f);
    }
    const struct { int w, h, pictures; } sizes[] = {{641, 481, 40}, {320, 180, 10}, {641, 481, 5}};
    int before = 0;
    for (const auto &s : sizes) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
        AVFrame *f = makeFrame(AV_PIX_FMT_YUV444P, s.w, s.h);
        fill(f, 1, s.h, s.w, 90);
        fill(f, 2, s.h, s.w, 200);
        for (int i = 0; i < s.pictures; ++i) {
            fill(f, 0, s.h, s.w, 20 + i);
            AVFrame *out = held[i % 2];
            ASSERT_EQ(conv.toPicture(f, out), 0);
            ASSERT_EQ(out->width, s.w);
            ASSERT_EQ(out->height, s.h);
            EXPECT_EQ(out->format, AV_PIX_FMT_YUV420P);
            const int cw = zoChromaSize(s.w), ch = zoChromaSize(s.h);
            EXPECT_NEAR(out->data[0][(s.h - 1) * out->linesize[0] + s.w - 1], 20 + i, 1);
            EXPECT_NEAR(out->data[1][(ch - 1) * out->linesize[1] + cw - 1], 90, 1);
            EXPECT_NEAR(out->data[2][0], 200, 1);
        }
        EXPECT_GT(conv.buffersMade(), before);
        EXPECT_LE(conv.buffersMade() - before, 3);
        before = conv.buffersMade();
        av_frame_free(&f);
    }
    EXPECT_LT(conv.toPicture(nullptr, held[0]), 0);
    EXPECT_EQ(held[0]->buf[0], nullptr);
    for (AVFrame *&h : held)
        av_frame_free(&h);
}

void countShown(void *user, int code) {
    if (code == ZoBasePlayerOutputFirstFrame || code == ZoBasePlayerOutputLaterFrame)
        ++*static_cast<std::atomic<int> *>(user);
}

// A view that never paints (it is never shown) is as slow as a view gets:
// the output still takes every picture at once, the view keeps only the
// newest, and the pictures' buffers go back to their pool, so a long
// stream needs no more buffers than the stages hold at one time.
TEST(MediaOutputPictureTest, ASteadyStreamReusesItsBuffersPastASlowView) {
    constexpr int kPictures = 300;
    PicturePool pool(64, 48);
    FrameSource source;
    ZoVideoView view;
    ZoPlayerOutput output;
    std::atomic<int> shown{0};
    output.setDecoder(&source);
    output.setVideoView(&view);
    output.setEventCallback(&shown, countShown);
    output.start();
    for (int i = 0; i < kPictures; ++i) {
        // At most as many ready as the decoder keeps.
        ASSERT_TRUE(waitUntil([&] { return source.queued() < ZoPlayerDecoder::kMaxVideoFrames; },
                              int(limitMs(5000))));
        source.pushPicture(pool.take(16 + i % 200), 0.0);
    }
    ASSERT_TRUE(waitUntil([&] { return shown.load() == kPictures; }, int(limitMs(5000))));
    source.finish();
    output.stop();
    // Queued, in the output's hands, held by the view, and the one being made.
    EXPECT_LE(pool.made(),
              ZoPlayerDecoder::kMaxVideoFrames + 1 + ZoVideoView::kMaxHeldPictures + 1);
    EXPECT_GE(pool.outstanding(), 1);
    EXPECT_LE(pool.outstanding(), ZoVideoView::kMaxHeldPictures);
    AVFrame *on = av_frame_alloc();
    ASSERT_TRUE(view.refPicture(on));
    EXPECT_TRUE(pool.owns(on->data[0])); // drawn from the source's own buffer
    EXPECT_EQ(on->data[0][0], 16 + (kPictures - 1) % 200);
    av_frame_free(&on);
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

// Player events of one run, kept apart from the threads that raise them.
struct EventLog {
    std::mutex mutex;
    std::vector<int> events;
    static void record(void *user, int event, double, double) {
        EventLog *log = static_cast<EventLog *>(user);
        std::lock_guard<std::mutex> l(log->mutex);
        log->events.push_back(event);
    }
    std::vector<int> take() {
        std::lock_guard<std::mutex> l(mutex);
        return std::move(events);
    }
    bool has(int event) {
        std::lock_guard<std::mutex> l(mutex);
        return std::find(events.begin(), events.end(), event) != events.end();
    }
};

// A stop tells the output's and the decoder's threads to end at once, so
// the decoder may be gone before the output looks: every stop still reads as
// the play ended (4) exactly once, never as the end of the stream (3).
TEST(MediaPlayerStagesTest, AStopIsNeverTakenForTheEndOfTheStream) {
    const std::vector<FixtureFrame> jpeg = splitStream("clip.mjpeg", AV_CODEC_ID_MJPEG);
    ASSERT_FALSE(jpeg.empty());
    ZoVideoView view;
    RealStagesPlayer player(&view);
    EventLog log;
    player.setCallback(&log, &EventLog::record);
    ASSERT_EQ(player.open(), 0);
    ScriptedInput *in = player.scripted;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        player.start();
        for (int i = 0; i < 8; ++i) {
            const FixtureFrame &f = jpeg[size_t(i) % jpeg.size()];
            in->pushVideo(zoMakeInputPacket(f.bytes.data(), int(f.bytes.size()), 0x4F, 1, 1,
                                            0.001 * (round * 8 + i)));
        }
        ASSERT_TRUE(waitUntil([&] { return log.has(2); }));
        sleepMs(round % 3);
        player.stop();
        const std::vector<int> got = log.take();
        EXPECT_EQ(std::count(got.begin(), got.end(), 4), 1) << ::testing::PrintToString(got);
        EXPECT_EQ(std::count(got.begin(), got.end(), 3), 0) << ::testing::PrintToString(got);
    }
}

constexpr uint16_t kCameraH264 = 0x4E;

// Decodes the clip apart the way the decoder stage does (every frame each
// packet releases) and keeps the last picture; count is how many came out.
AVFrame *decodeLastApart(const std::vector<FixtureFrame> &frames, int rounds, int *count) {
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext *c = avcodec_alloc_context3(codec);
    EXPECT_EQ(avcodec_open2(c, codec, nullptr), 0);
    AVPacket *p = av_packet_alloc();
    AVFrame *f = av_frame_alloc(), *last = av_frame_alloc();
    *count = 0;
    for (int i = 0; i < rounds * int(frames.size()); ++i) {
        const FixtureFrame &ff = frames[size_t(i) % frames.size()];
        av_new_packet(p, int(ff.bytes.size()));
        memcpy(p->data, ff.bytes.data(), ff.bytes.size());
        if (avcodec_send_packet(c, p) >= 0) {
            while (avcodec_receive_frame(c, f) >= 0) {
                av_frame_unref(last);
                av_frame_move_ref(last, f);
                ++*count;
            }
        }
        av_packet_unref(p);
    }
    av_frame_free(&f);
    av_packet_free(&p);
    avcodec_free_context(&c);
    return last;
}

// The real decoder behind a view that never paints: every picture reaches
// the view, the last one stays whole after the decoder and its buffer pool
// are gone (the address checker), it is the decoded picture itself, and its
// snapshot is that picture's JPEG.
TEST(MediaPlayerStagesTest, APictureOutlivesItsDecoderAndSnapshotsAsDecoded) {
    const std::vector<FixtureFrame> h264 = splitStream("clip.h264", AV_CODEC_ID_H264);
    ASSERT_FALSE(h264.empty());
    constexpr int kRounds = 6;
    int expected = 0;
    AVFrame *apart = decodeLastApart(h264, kRounds, &expected);
    ASSERT_GT(expected, 0);
    auto view = std::make_unique<ZoVideoView>();
    auto player = std::make_unique<RealStagesPlayer>(view.get());
    std::atomic<int> shown{0};
    player->setCallback(&shown, [](void *user, int event, double, double) {
        if (event == ZoBasePlayerPlayStarted || event == ZoBasePlayerTimeUpdated)
            ++*static_cast<std::atomic<int> *>(user);
    });
    ASSERT_EQ(player->open(), 0);
    player->start();
    for (int i = 0; i < kRounds * int(h264.size()); ++i) {
        const FixtureFrame &f = h264[size_t(i) % h264.size()];
        player->scripted->pushVideo(zoMakeInputPacket(f.bytes.data(), int(f.bytes.size()),
                                                      kCameraH264, f.key ? 1 : 0, 1, 0.0));
    }
    ASSERT_TRUE(waitUntil([&] { return shown.load() == expected; }, int(limitMs(10000))));
    player.reset(); // stages stopped and closed: the decoder is gone

    AVFrame *on = av_frame_alloc();
    ASSERT_TRUE(view->refPicture(on));
    ASSERT_EQ(on->width, apart->width);
    ASSERT_EQ(on->height, apart->height);
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? zoChromaSize(on->width) : on->width;
        const int h = plane ? zoChromaSize(on->height) : on->height;
        for (int r = 0; r < h; ++r)
            ASSERT_EQ(memcmp(on->data[plane] + r * on->linesize[plane],
                             apart->data[plane] + r * apart->linesize[plane], size_t(w)),
                      0)
                << "plane " << plane << " row " << r;
    }
    av_frame_free(&on);
    QTemporaryDir dir;
    ASSERT_TRUE(view->saveSnapshot(dir.filePath("view.jpg")));
    ASSERT_EQ(encodeFrameToJpeg(apart, dir.filePath("apart.jpg")), 0);
    const std::vector<uint8_t> a = readFile(dir.filePath("view.jpg").toStdString());
    EXPECT_GT(a.size(), 100u);
    EXPECT_EQ(a, readFile(dir.filePath("apart.jpg").toStdString()));
    av_frame_free(&apart);
    view.reset(); // lets the last picture go after its pool
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
