/*
 * Feeds the media tests with coded frames cut from fixture files and with packets, decoded frames
 * and pictures made by hand. ScriptedInput and FrameSource put what a test pushes into queues,
 * from which the player stages pop as they would from a real input or decoder. Their finish()
 * clears the running flag before it wakes the waiters, so that a woken consumer finds the stream
 * ended and does not wait again. PicturePool lends out pictures whose memory returns to it through
 * FFmpeg's reference counting.
 */
#include "mediatestsupport.h"

#include <QThread>

#include <cstring>

#include <fstream>
#include <iterator>

std::string fixturePath(const char *name) {
    return std::string(MEDIA_FIXTURES "/") + name;
}

std::vector<uint8_t> readFile(const std::string &path) {
    // A file that cannot be opened gives an empty vector and no error, so a missing fixture shows
    // up as a test without frames.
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
    // FFmpeg's parsers may read past the end of their input, so zeroed padding follows the data.
    // left keeps the real size, and the padding is not parsed as stream.
    padded.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const uint8_t *p = padded.data();
    int left = int(data.size());
    for (;;) {
        uint8_t *out = nullptr;
        int outSize = 0;
        // The parser holds a frame back until it sees where the next one begins. Once left is 0 it
        // is called with null, which makes it hand out the last frame.
        const int used = av_parser_parse2(parser, ctx, &out, &outSize, left ? p : nullptr, left,
                                          AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (outSize > 0) {
            FixtureFrame f;
            // Copied because the parser's output is valid only until its next call.
            f.bytes.assign(out, out + outSize);
            // Each MJPEG picture can be decoded alone, so it counts as a key frame whatever the
            // parser reports.
            f.key = parser->key_frame == 1 || codec == AV_CODEC_ID_MJPEG;
            frames.push_back(std::move(f));
        }
        // Used-up input alone is not the end: the loop goes on until a flushing call gives nothing
        // more.
        if (left == 0 && outSize == 0)
            break;
        p += used;
        left -= used;
    }
    av_parser_close(parser);
    avcodec_free_context(&ctx);
    return frames;
}

// The last piece may be short: 10 bytes cut by 4 give 4, 4 and 2. piece must be above zero, since
// the loop advances by it.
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

ScriptedInput::ScriptedInput() {
    queues.create();
}

ScriptedInput::~ScriptedInput() = default;

void ScriptedInput::pushVideo(ZoBasePlayerInputPacket *packet) {
    queues.push(ZoBasePlayerInputPacket::Video, packet);
}

void ScriptedInput::pushAudio(ZoBasePlayerInputPacket *packet) {
    queues.push(ZoBasePlayerInputPacket::Audio, packet);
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
    return queues.pop(ZoBasePlayerInputPacket::Video, out);
}

int ScriptedInput::popAudioPacket(ZoBasePlayerInputPacket **out) {
    return queues.pop(ZoBasePlayerInputPacket::Audio, out);
}

void ScriptedInput::flush() {
    queues.clear();
}

bool ScriptedInput::waitForPacket(int type, int msec, ZoThread *waiter) {
    return queues.wait(type, msec, waiter, true);
}

void ScriptedInput::wakePacketWaiters() {
    queues.wake();
}

// Counts the packets that consumers give back through this call; packets dropped by flush() are
// not in the number.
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
    // Fills whole lines, padding included: 4 rows of luma and 2 rows for each chroma plane, which
    // has half the height. A value of 128 in all three planes is mid grey.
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

void FrameSource::pushPicture(AVFrame *frame, double time) {
    video.push(ZoBasePlayerDecoderFrame::take(frame, time));
    av_frame_free(&frame);
}

PicturePool::PicturePool(int w, int h) : width(w), height(h) {
    // The line alignment of 32 has to match the one in take(), or the planes would not fit the
    // block. An 8 x 4 picture needs 32 * 4 + 2 * 32 * 2 = 256 bytes.
    size = size_t(av_image_get_buffer_size(AV_PIX_FMT_YUV420P, w, h, 32));
}

PicturePool::~PicturePool() {
    // all lists every block, lent or idle, and idle merely repeats some of them, so each block is
    // freed once.
    for (uint8_t *b : all)
        av_free(b);
}

AVFrame *PicturePool::take(int value) {
    uint8_t *block = nullptr;
    {
        // The lock covers the lists alone. Once a block is off the idle list nobody else uses it,
        // so it can be filled outside the lock.
        std::lock_guard<std::mutex> l(mutex);
        if (!idle.empty()) {
            block = idle.back();
            idle.pop_back();
        } else {
            block = static_cast<uint8_t *>(av_malloc(size));
            all.push_back(block);
        }
        ++out;
    }
    std::memset(block, value, size);
    AVFrame *f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = width;
    f->height = height;
    // When the last reference is dropped, FFmpeg calls giveBack with this pool and the block in
    // place of freeing the memory.
    f->buf[0] = av_buffer_create(block, size, giveBack, this, 0);
    av_image_fill_arrays(f->data, f->linesize, block, AV_PIX_FMT_YUV420P, width, height, 32);
    return f;
}

void PicturePool::giveBack(void *pool, uint8_t *data) {
    PicturePool *self = static_cast<PicturePool *>(pool);
    // Runs on whichever thread drops the last reference, hence the lock.
    std::lock_guard<std::mutex> l(self->mutex);
    self->idle.push_back(data);
    --self->out;
}

// A block is made only when none is idle, so this is also the largest number of pictures that were
// out at one time.
int PicturePool::made() const {
    std::lock_guard<std::mutex> l(mutex);
    return int(all.size());
}

int PicturePool::outstanding() const {
    std::lock_guard<std::mutex> l(mutex);
    return out;
}

// Tests the whole block and not just its start, so the pointers to the chroma planes, which lie
// further in, are found too.
bool PicturePool::owns(const uint8_t *plane) const {
    std::lock_guard<std::mutex> l(mutex);
    for (const uint8_t *b : all)
        if (plane >= b && plane < b + size)
            return true;
    return false;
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
    // Any type other than Audio waits on the video queue.
    return (type == ZoBasePlayerInputPacket::Audio ? audio : video).waitForData(msec, waiter);
}

void FrameSource::wakeFrameWaiters() {
    video.wakeAll();
    audio.wakeAll();
}
