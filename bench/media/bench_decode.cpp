// Decode and output cost of one stream, against the ffmpeg tool decoding
// the same content to nowhere.
#include "benchsupport.h"
#include "zopacketmaker.h"
#include "zoplayerdecoder.h"
#include "zoplayeroutput.h"
#include "zovideoview.h"

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

// Splits a raw H.264 file into one buffer per frame with libavcodec's parser, without decoding.
// keys points to a single bool, which tells whether the first frame is a key frame; it is false
// when the file yields no frames.
std::vector<std::vector<uint8_t>> cut(const std::string &path, bool *keys) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
    // The parser may read a little past the end of its input, so FFmpeg asks for zeroed padding
    // there. left takes the padding off again, so it is not parsed as stream data.
    data.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::vector<std::vector<uint8_t>> frames;
    AVCodecParserContext *parser = av_parser_init(AV_CODEC_ID_H264);
    AVCodecContext *ctx = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
    const uint8_t *p = data.data();
    int left = int(data.size()) - AV_INPUT_BUFFER_PADDING_SIZE;
    std::vector<bool> k;
    for (;;) {
        uint8_t *out = nullptr;
        int size = 0;
        // The parser knows a frame is complete when the next one starts, so the last frame is
        // still inside it when the data runs out. A call with a null pointer and length 0 pushes
        // it out; the loop ends when such a call returns nothing.
        const int used = av_parser_parse2(parser, ctx, &out, &size, left ? p : nullptr, left,
                                          AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (size > 0)
            frames.emplace_back(out, out + size), k.push_back(parser->key_frame == 1);
        if (!left && !size)
            break;
        p += used;
        left -= used;
    }
    keys[0] = !k.empty() && k[0];
    av_parser_close(parser);
    avcodec_free_context(&ctx);
    return frames;
}

// Set in the output's callback and polled in runPipeline, hence atomic. Each run clears it first,
// or a second run would end on the event of the first.
std::atomic<bool> finished{false};
void onEvent(void *, int code) {
    if (code == ZoBasePlayerOutputFinished)
        finished = true;
}

struct Run {
    double cpu, wall;
    long faults;
};

Run runPipeline(const std::vector<std::vector<uint8_t>> &frames) {
    finished = false;
    BenchInput input;
    // The whole stream is queued before the clocks start, so building the packets is not measured.
    for (size_t i = 0; i < frames.size(); ++i)
        input.add(zoMakeInputPacket(frames[i].data(), int(frames[i].size()), 0x4E, i == 0, 1, 0.0));
    // Marks the input as ended before anything is read. The queued packets can still be fetched,
    // because popVideoPacket does not look at the running flag.
    input.finish();
    ZoVideoView view;
    ZoPlayerDecoder decoder;
    ZoPlayerOutput output;
    decoder.setInput(&input);
    output.setDecoder(&decoder);
    output.setVideoView(&view);
    output.setEventCallback(nullptr, onEvent);
    const double cpu0 = processCpuSeconds(), wall0 = wallSeconds();
    const long faults0 = processPageFaults();
    decoder.start();
    output.start();
    // Waits for the finish event and for the output to stop running. The poll can add about 2 ms
    // to the wall time; stopping the stages comes after the clocks are read and is not counted.
    while (!finished.load() || output.isRunning())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const double cpu = processCpuSeconds() - cpu0, wall = wallSeconds() - wall0;
    const long faults = processPageFaults() - faults0;
    output.stop();
    decoder.stop();
    return {cpu, wall, faults};
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool quick = shortMode(argc, argv);
    const int seconds = quick ? 4 : 20;
    QTemporaryDir dir;
    const std::string clip = dir.filePath("bench.h264").toStdString();
    // "-f h264" writes a bare stream without a container, the form cut() can split. "-bf 0" leaves
    // out B-frames, so decoding order is also display order.
    const std::vector<std::string> make = {"ffmpeg",   "-v",
                                           "error",    "-y",
                                           "-f",       "lavfi",
                                           "-i",       "testsrc2=size=1280x720:rate=25",
                                           "-t",       std::to_string(seconds),
                                           "-c:v",     "libx264",
                                           "-preset",  "veryfast",
                                           "-pix_fmt", "yuv420p",
                                           "-g",       "50",
                                           "-bf",      "0",
                                           "-f",       "h264",
                                           clip};
    if (childCpuSeconds(make) < 0) {
        std::fprintf(stderr, "cannot make the clip with the ffmpeg tool\n");
        return 1;
    }
    bool firstKey = false;
    const std::vector<std::vector<uint8_t>> frames = cut(clip, &firstKey);

    // Best of a few runs each (the reference also with one decoder thread,
    // like ours): the machine may be busy with other work.
    const int runs = quick ? 1 : 3;
    double cpu = 1e9, wall = 0, tool1 = 1e9, toolAuto = 1e9;
    long faults = 0;
    for (int r = 0; r < runs; ++r) {
        Run one = runPipeline(frames);
        // Wall time and page faults come from the run with the least CPU time, so the three
        // figures belong together.
        if (one.cpu < cpu)
            cpu = one.cpu, wall = one.wall, faults = one.faults;
        // A failed command gives -1, which std::min then keeps, so the ratio is left out below.
        tool1 = std::min(tool1, childCpuSeconds({"ffmpeg", "-v", "error", "-threads", "1", "-i",
                                                 clip, "-f", "null", "-"}));
        toolAuto = std::min(
            toolAuto, childCpuSeconds({"ffmpeg", "-v", "error", "-i", clip, "-f", "null", "-"}));
    }
    std::printf("stream: 1280x720 H.264, %zu frames (%d s at 25 fps)\n", frames.size(), seconds);
    std::printf("pipeline decode+output: %.3f s CPU, %.3f s wall, %.2f ms CPU a frame\n", cpu, wall,
                1000.0 * cpu / double(frames.size()));
    std::printf("page faults a frame: %.1f\n", double(faults) / double(frames.size()));
    std::printf("ffmpeg -threads 1 -f null: %.3f s CPU\n", tool1);
    std::printf("ffmpeg -f null (auto threads): %.3f s CPU\n", toolAuto);
    if (tool1 > 0)
        std::printf("ratio pipeline / ffmpeg one thread: %.2f (goal <= 1.20)\n", cpu / tool1);
    if (toolAuto > 0)
        std::printf("ratio pipeline / ffmpeg auto threads: %.2f\n", cpu / toolAuto);
    return 0;
}
