#include "mediatestsupport.h"

#include <QThread>

#include <cstring>

#include <fstream>
#include <iterator>

std::string fixturePath(const char *name) {
    return std::string(MEDIA_FIXTURES "/") + name;
}

std::vector<uint8_t> readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<FixtureFrame> splitStream(const char *fixture, AVCodecID codec) {
    std::vector<FixtureFrame> frames;
    const std::vector<uint8_t> data = readFile(fixturePath(fixture));
    AVCodecParserContext *parser = av_parser_init(codec);
    const AVCodec *dec = avcodec_find_decoder(codec);
    AVCodecContext *ctx = avcodec_alloc_context3(dec);
    if (!parser || !ctx)
        return frames;
    std::vector<uint8_t> padded(data);
    padded.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const uint8_t *p = padded.data();
    int left = int(data.size());
    for (;;) {
        uint8_t *out = nullptr;
        int outSize = 0;
        const int used = av_parser_parse2(parser, ctx, &out, &outSize, left ? p : nullptr, left,
                                          AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (outSize > 0) {
            FixtureFrame f;
            f.bytes.assign(out, out + outSize);
            f.key = parser->key_frame == 1 || codec == AV_CODEC_ID_MJPEG;
            frames.push_back(std::move(f));
        }
        if (left == 0 && outSize == 0)
            break;
        p += used;
        left -= used;
    }
    av_parser_close(parser);
    avcodec_free_context(&ctx);
    return frames;
}

std::vector<FixtureFrame> splitBytes(const char *fixture, size_t piece) {
    std::vector<FixtureFrame> frames;
    const std::vector<uint8_t> data = readFile(fixturePath(fixture));
    for (size_t i = 0; i < data.size(); i += piece) {
        FixtureFrame f;
        f.bytes.assign(data.begin() + long(i),
                       data.begin() + long(std::min(data.size(), i + piece)));
        f.key = true;
        frames.push_back(std::move(f));
    }
    return frames;
}

void sleepMs(int msec) {
    QThread::msleep(unsigned(msec));
}

ScriptedInput::ScriptedInput() : video(freeInputPacket), audio(freeInputPacket) {}

ScriptedInput::~ScriptedInput() = default;

void ScriptedInput::pushVideo(ZoBasePlayerInputPacket *packet) {
    video.push(packet);
}

void ScriptedInput::pushAudio(ZoBasePlayerInputPacket *packet) {
    audio.push(packet);
}

void ScriptedInput::finish() {
    running = false;
    wakePacketWaiters();
}

int ScriptedInput::start() {
    running = true;
    return 0;
}

void ScriptedInput::stop() {
    finish();
}

int ScriptedInput::popVideoPacket(ZoBasePlayerInputPacket **out) {
    *out = static_cast<ZoBasePlayerInputPacket *>(video.pop());
    return *out ? 0 : -1;
}

int ScriptedInput::popAudioPacket(ZoBasePlayerInputPacket **out) {
    *out = static_cast<ZoBasePlayerInputPacket *>(audio.pop());
    return *out ? 0 : -1;
}

void ScriptedInput::flush() {
    video.clear();
    audio.clear();
}

bool ScriptedInput::waitForPacket(int type, int msec, ZoThread *waiter) {
    return (type == ZoBasePlayerInputPacket::Audio ? audio : video).waitForData(msec, waiter);
}

void ScriptedInput::wakePacketWaiters() {
    video.wakeAll();
    audio.wakeAll();
}

void ScriptedInput::freeVideoPacket(ZoBasePlayerInputPacket *packet) {
    ++videoFreed;
    delete packet;
}

FrameSource::FrameSource() : video(freeDecoderFrame), audio(freeDecoderFrame) {}

void FrameSource::pushVideo(double time) {
    AVFrame *f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = 8;
    f->height = 4;
    av_frame_get_buffer(f, 0);
    for (int p = 0; p < 3; ++p)
        memset(f->data[p], 128, size_t(f->linesize[p]) * (p ? 2 : 4));
    // The queued record holds the only reference once it is published: a
    // reference dropped here after the push would race the consumer's read
    // through the buffer's reference count, which the race checker cannot
    // see inside FFmpeg.
    auto *record = new ZoBasePlayerDecoderFrame(f, time);
    av_frame_free(&f);
    video.push(record);
}

void FrameSource::pushAudio(const AVFrame *frame, double time) {
    audio.push(new ZoBasePlayerDecoderFrame(frame, time));
}

void FrameSource::finish() {
    running = false;
    wakeFrameWaiters();
}

int FrameSource::popVideoFrame(ZoBasePlayerDecoderFrame **out) {
    *out = static_cast<ZoBasePlayerDecoderFrame *>(video.pop());
    return *out ? 0 : -1;
}

int FrameSource::popAudioFrame(ZoBasePlayerDecoderFrame **out) {
    *out = static_cast<ZoBasePlayerDecoderFrame *>(audio.pop());
    return *out ? 0 : -1;
}

bool FrameSource::waitForFrame(int type, int msec, ZoThread *waiter) {
    return (type == ZoBasePlayerInputPacket::Audio ? audio : video).waitForData(msec, waiter);
}

void FrameSource::wakeFrameWaiters() {
    video.wakeAll();
    audio.wakeAll();
}
