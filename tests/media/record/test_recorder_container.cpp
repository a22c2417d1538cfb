// The recorder's container side: MP4 files that ffprobe reads and FFmpeg
// decodes, audio only where the container takes the codec, and time stamps
// that repeat or go back skipped instead of ending the file.
#include "mediatestsupport.h"
#include "zocameracodec.h"
#include "zofrminfo.h"
#include "zopacketmaker.h"
#include "zoplayerdecoder.h"
#include "zoplayerrecorder.h"
#include "zorecordermuxer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

// Runs a program and returns its standard output; errors go to *err.
QString run(const QString &program, const QStringList &args, QString *err = nullptr) {
    QProcess p;
    p.start(program, args);
    // Gives up after 30 seconds. A program that cannot start leaves the output empty, which fails
    // the checks made on it.
    p.waitForFinished(30000);
    // QProcess buffers the two channels separately, so reading the errors first takes nothing from
    // the output.
    if (err)
        *err = QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Stream parameters of the clip as a decoder that has seen its first
// picture knows them.
struct VideoParams {
    // Owned by this struct and freed with it. A copy would free the same parameters twice, so it
    // is passed around in a unique_ptr.
    AVCodecParameters *par = avcodec_parameters_alloc();
    ~VideoParams() { avcodec_parameters_free(&par); }
};

// Decodes until the first picture comes out, because the codec context has no width or height
// before that, and then copies its parameters.
std::unique_ptr<VideoParams> decodeParams(const std::vector<FixtureFrame> &frames) {
    auto vp = std::make_unique<VideoParams>();
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    avcodec_open2(ctx, codec, nullptr);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    for (const FixtureFrame &f : frames) {
        // av_new_packet() adds the zeroed padding that FFmpeg's decoders may read past the end of
        // the data; the fixture's own buffer does not promise it.
        av_new_packet(pkt, int(f.bytes.size()));
        memcpy(pkt->data, f.bytes.data(), f.bytes.size());
        avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        // A decoder may want more packets before it gives a picture. Any non-zero result just
        // moves on to the next frame.
        if (avcodec_receive_frame(ctx, frame) == 0)
            break;
    }
    // Copies the values out, so the context can be freed below.
    avcodec_parameters_from_context(vp->par, ctx);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return vp;
}

// Describes mono sound at 8000 Hz in the given codec. The caller frees the result.
AVCodecParameters *audioParams(AVCodecID id) {
    AVCodecParameters *a = avcodec_parameters_alloc();
    a->codec_type = AVMEDIA_TYPE_AUDIO;
    a->codec_id = id;
    a->sample_rate = 8000;
    av_channel_layout_default(&a->ch_layout, 1);
    return a;
}

// A temporary directory, the clip's frames and its decoded parameters, enough to drive the muxer
// directly without an input or a decoder.
class StreamsRecorder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        frames = splitStream("clip.h264", AV_CODEC_ID_H264);
        ASSERT_GE(frames.size(), 12u);
        // The tests open the file with frame 0, which has to be a key frame.
        ASSERT_TRUE(frames[0].key);
        params = decodeParams(frames);
        ASSERT_GT(params->par->width, 0);
        path = dir.filePath("rec.mp4");
    }
    // Makes a packet that the caller owns. The index wraps round the clip, so twelve frames give a
    // stream of any length: packet 12 is frame 0 again. The time comes from t alone and keeps
    // rising across the wrap.
    ZoBasePlayerInputPacket *video(size_t i, double t) {
        const FixtureFrame &f = frames[i % frames.size()];
        return zoMakeInputPacket(f.bytes.data(), int(f.bytes.size()), zoctrl::CAMCODEC_H264,
                                 f.key ? 1 : 0, 1, t);
    }
    // 10 s at 25 frames a second from camera time 1000 s.
    void writeTenSeconds(ZoRecorderMuxer &m, const AVCodecParameters *audio = nullptr) {
        // open() does not write this packet; the same frame goes in as the first one of the loop,
        // which is why the file ends up with 251 packets and not 252.
        std::unique_ptr<ZoBasePlayerInputPacket> key(video(0, 1000.0));
        ASSERT_EQ(m.open(path, "mp4", *key, params->par, audio), 0);
        // The end is included: 251 packets span 250 steps of 40 ms, from 1000.0 to 1010.0.
        for (int i = 0; i <= 250; ++i) {
            std::unique_ptr<ZoBasePlayerInputPacket> p(video(size_t(i), 1000.0 + i * 0.04));
            ASSERT_EQ(m.writeVideo(p.get()), 0) << i;
            if (i == 100) {
                // The camera repeats a time and steps back once: both skipped.
                std::unique_ptr<ZoBasePlayerInputPacket> same(video(size_t(i), 1000.0 + i * 0.04));
                // Packet 100 was stamped 1004.0, and so is this one. The result is 0 because a
                // skipped packet is no error.
                EXPECT_EQ(m.writeVideo(same.get()), 0);
                // 1000 + 100 * 0.03 is 1003.0, a full second behind the last packet written.
                std::unique_ptr<ZoBasePlayerInputPacket> back(video(size_t(i), 1000.0 + i * 0.03));
                EXPECT_EQ(m.writeVideo(back.get()), 0);
            }
        }
        // The last time written minus the first: 1010.0 - 1000.0. The skipped packets do not
        // change it.
        EXPECT_NEAR(m.videoSeconds(), 10.0, 1e-6);
        // An MP4 cannot be read before its index is written, so the file must be closed before it
        // is probed.
        m.close();
    }

    QTemporaryDir dir;
    std::vector<FixtureFrame> frames;
    std::unique_ptr<VideoParams> params;
    QString path;
};

TEST_F(StreamsRecorder, TenSecondsGiveAFileThatProbesAndDecodes) {
    ZoRecorderMuxer m;
    writeTenSeconds(m);
    ASSERT_TRUE(QFile::exists(path));
    const QStringList packets =
        run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                        "packet=pts,flags", "-of", "csv=p=0", path})
            .split('\n', Qt::SkipEmptyParts);
    // Exactly the packets of the loop; the repeated one and the one that went back are not in the
    // file.
    ASSERT_EQ(packets.size(), 251);
    EXPECT_TRUE(packets[0].startsWith("0,K")) << packets[0].toStdString();
    long long last = -1;
    for (const QString &line : packets) {
        const long long pts = line.section(',', 0, 0).toLongLong();
        // Strictly rising, also where the clip wraps round. Starting from -1 lets the first stamp
        // be 0.
        EXPECT_GT(pts, last) << line.toStdString();
        last = pts;
    }
    const double duration =
        run("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path})
            .trimmed()
            .toDouble();
    // Counting the last frame's own 40 ms gives 10.04, which is within the margin.
    EXPECT_NEAR(duration, 10.0, 0.2);
    QString err;
    // The null output makes ffmpeg decode the whole file and write nothing; at this log level,
    // anything printed is an error.
    run("ffmpeg", {"-v", "error", "-i", path, "-f", "null", "-"}, &err);
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
}

TEST_F(StreamsRecorder, AnALawCameraRecordsVideoOnly) {
    AVCodecParameters *alaw = audioParams(AV_CODEC_ID_PCM_ALAW);
    ZoRecorderMuxer m;
    std::unique_ptr<ZoBasePlayerInputPacket> key(video(0, 5.0));
    // A sound codec that MP4 does not take must not fail the open: the file goes ahead with video
    // alone.
    ASSERT_EQ(m.open(path, "mp4", *key, params->par, alaw), 0);
    EXPECT_TRUE(m.hasVideo());
    EXPECT_FALSE(m.hasAudio());
    // A-law uses one byte per sample, so 320 bytes at 8000 Hz last 40 ms, the same as one video
    // frame.
    const uint8_t sound[320] = {};
    for (int i = 0; i < 50; ++i) {
        std::unique_ptr<ZoBasePlayerInputPacket> v(video(size_t(i), 5.0 + i * 0.04));
        EXPECT_EQ(m.writeVideo(v.get()), 0);
        std::unique_ptr<ZoBasePlayerInputPacket> a(
            zoMakeInputPacket(sound, 320, zoctrl::CAMCODEC_ALAW, 1, 2, 5.0 + i * 0.04));
        EXPECT_EQ(m.writeAudio(a.get()), 0); // skipped, never an error
    }
    m.close();
    avcodec_parameters_free(&alaw);
    const QString streams = run(
        "ffprobe", {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", path});
    EXPECT_EQ(streams.trimmed(), "video");
}

TEST(StreamsRecorderCodecs, OnlyCodecsTheContainerTakesBecomeStreams) {
    struct Case {
        AVCodecID id;
        bool taken;
    };
    // MP4 takes the two compressed formats AAC and MP3. The raw, A-law, ADPCM and Speex sound
    // listed here is refused, and so is having no codec at all.
    const Case cases[] = {{AV_CODEC_ID_AAC, true},           {AV_CODEC_ID_MP3, true},
                          {AV_CODEC_ID_PCM_ALAW, false},     {AV_CODEC_ID_ADPCM_G726, false},
                          {AV_CODEC_ID_ADPCM_IMA_QT, false}, {AV_CODEC_ID_PCM_S8, false},
                          {AV_CODEC_ID_SPEEX, false},        {AV_CODEC_ID_NONE, false}};
    for (const Case &c : cases)
        EXPECT_EQ(ZoRecorderMuxer::acceptsCodec("mp4", c.id), c.taken) << avcodec_get_name(c.id);
}

TEST(StreamsRecorderExtradata, ParameterSetsInFrontOfThePicture) {
    const uint8_t sps_pps_idr[] = {0, 0,    0, 1, 0x67, 1, 2, 0,    0, 0,
                                   1, 0x68, 3, 0, 0,    0, 1, 0x65, 9, 9};
    // The sets take 7 and 6 bytes, so the picture's start code is at 13. The count covers their
    // start codes but not the picture's.
    EXPECT_EQ(ZoRecorderMuxer::extradataLength(sps_pps_idr, sizeof sps_pps_idr, AV_CODEC_ID_H264),
              13);
    const uint8_t idr_only[] = {0, 0, 0, 1, 0x65, 1, 2, 3};
    EXPECT_EQ(ZoRecorderMuxer::extradataLength(idr_only, sizeof idr_only, AV_CODEC_ID_H264), 0);
    // H.265: VPS, then an IDR_W_RADL unit (type 19).
    const uint8_t hevc[] = {0, 0, 0, 1, 0x40, 1, 7, 0, 0, 0, 1, 0x26, 1, 5, 5};
    // The VPS unit takes bytes 0 to 6. The next header, 0x26, shifted right by one is 19, so the
    // scan stops at 7.
    EXPECT_EQ(ZoRecorderMuxer::extradataLength(hevc, sizeof hevc, AV_CODEC_ID_HEVC), 7);
    // Cut off after the first header byte: no picture follows, so there is no length to give.
    EXPECT_EQ(ZoRecorderMuxer::extradataLength(sps_pps_idr, 5, AV_CODEC_ID_H264), 0);
    EXPECT_EQ(ZoRecorderMuxer::extradataLength(sps_pps_idr, sizeof sps_pps_idr, AV_CODEC_ID_MJPEG),
              0);
}

TEST_F(StreamsRecorder, AStreamWithoutAPictureSizeLeavesNoFile) {
    AVCodecParameters *empty = avcodec_parameters_alloc();
    // Type and codec are filled in so that the missing picture size is the only reason for open()
    // to fail.
    empty->codec_type = AVMEDIA_TYPE_VIDEO;
    empty->codec_id = AV_CODEC_ID_H264;
    ZoRecorderMuxer m;
    std::unique_ptr<ZoBasePlayerInputPacket> key(video(0, 1.0));
    // A failed open must leave neither an open muxer nor a file behind.
    EXPECT_LT(m.open(path, "mp4", *key, empty, nullptr), 0);
    EXPECT_FALSE(m.isOpen());
    EXPECT_FALSE(QFile::exists(path));
    // The same muxer can be asked again after a failure, and null video parameters give an error
    // too.
    EXPECT_LT(m.open(path, "mp4", *key, nullptr, nullptr), 0);
    avcodec_parameters_free(&empty);
}

// The whole recorder behind a decoder that decodes A-law sound: the file
// gets the video, and the sound packets neither become a stream nor end it.
class StreamsRecorderThread : public StreamsRecorder {
protected:
    void SetUp() override {
        // gtest calls only the most derived SetUp(), so the base class's frames and path have to
        // be prepared from here.
        StreamsRecorder::SetUp();
        decoder.setInput(&input);
        decoder.start();
    }
    void TearDown() override { decoder.stop(); }
    // Static so that it can be passed as a plain callback; user is the fixture. Progress is
    // counted apart, which leaves just the opening, finishing or failing codes in the list.
    static void onEvent(void *user, int code, double, double) {
        auto *self = static_cast<StreamsRecorderThread *>(user);
        std::lock_guard<std::mutex> l(self->mu);
        if (code == ZoPlayerRecorderProgress)
            ++self->written;
        else
            self->codes.push_back(code);
    }
    std::vector<int> recorded() {
        std::lock_guard<std::mutex> l(mu);
        return codes;
    }
    // Sends one video and one sound packet for each step, both stamped with the same time from 50
    // s on.
    void feed(int from, int to) {
        static const uint8_t sound[320] = {};
        for (int i = from; i < to; ++i) {
            ZoBasePlayerInputPacket *v = video(size_t(i), 50.0 + i * 0.04);
            input.doPacketCallback(v);
            // The queue takes the packet over, so the callback has to see it before this call. The
            // same holds for the sound below.
            input.pushVideo(v);
            ZoBasePlayerInputPacket *a =
                zoMakeInputPacket(sound, 320, zoctrl::CAMCODEC_ALAW, 1, 2, 50.0 + i * 0.04);
            input.doPacketCallback(a);
            input.pushAudio(a);
        }
    }
    ScriptedInput input;
    ZoPlayerDecoder decoder;
    std::mutex mu;
    std::vector<int> codes;
    std::atomic<int> written{0}; // video packets handed to the file
};

TEST_F(StreamsRecorderThread, AnALawStreamRecordsItsVideo) {
    ZoPlayerRecorder recorder(&input, &decoder);
    recorder.setCallback(this, onEvent);
    recorder.setParams(path, "mp4", 3600.0);
    recorder.start(); // taps the input before it returns
    // The first key frame comes before the decoder knows the picture: the
    // file opens at a later key frame.
    feed(0, 6);
    AVCodecParameters *known = avcodec_parameters_alloc();
    // Waits until the decoder can give the picture size, so that the recorder can open the file at
    // one of the key frames fed next.
    ASSERT_TRUE(
        waitUntil([&] { return decoder.copyStreamParameters(0, known) == 0 && known->width > 0; }));
    avcodec_parameters_free(&known);
    // Goes on at frame 6, a key frame of the clip; the 42 steps hold several more.
    feed(6, 48);
    ASSERT_TRUE(waitUntil([&] { return !recorded().empty(); }));
    // A lower bound and not an exact count, because the key frame that opens the file can differ
    // between runs.
    ASSERT_TRUE(waitUntil([&] { return written.load() >= 12; }, 10000)) << written.load();
    recorder.stop();
    // Opened, then finished: the A-law packets add no failure.
    EXPECT_EQ(recorded(), (std::vector<int>{0, 1}));
    EXPECT_EQ(run("ffprobe",
                  {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", path})
                  .trimmed(),
              "video");
    const QStringList packets =
        run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                        "packet=pts,flags", "-of", "csv=p=0", path})
            .split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(packets.size(), 12);
    // Usually the file opens at a later key frame; on a loaded machine the
    // decoder may already describe the picture when the first one passes.
    EXPECT_LE(packets.size(), 48);
    EXPECT_TRUE(packets[0].startsWith("0,K"));
}

} // namespace
