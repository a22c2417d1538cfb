#pragma once

#include "zoffmpeg.h"

#include <map>

// One demuxer with the decoders of its first video, audio and subtitle
// streams (a later stream of a type replaces an earlier one). Each kept
// stream gets a decoder context of its own, made from the stream's
// parameters and freed at close. Not thread-safe: one owner drives it.
class StreamReader {
public:
    StreamReader();
    virtual ~StreamReader();

    virtual int open(const char *url, AVDictionary **options = nullptr);
    virtual int openWithFormat(const char *url, const AVInputFormat *format,
                               AVDictionary **options);
    virtual int close();
    // -1 without touching the demuxer when seconds is below 0 or beyond the
    // duration; else av_seek_frame's result.
    virtual int seek(double seconds, int flags);

    // av_read_frame, with rebased timestamps when rebasing is on.
    int readPacket(AVPacket *packet);
    bool isVideoPacket(const AVPacket *packet) const;
    bool isAudioPacket(const AVPacket *packet) const;
    bool isSubtitlePacket(const AVPacket *packet) const;

    AVFormatContext *formatContext() const { return format; }
    AVStream *videoStream() const { return video; }
    AVStream *audioStream() const { return audio; }
    AVStream *subtitleStream() const { return subtitle; }
    // The decoder contexts of the kept streams; null without the stream.
    AVCodecContext *videoContext() const { return videoCtx; }
    AVCodecContext *audioContext() const { return audioCtx; }
    AVCodecContext *subtitleContext() const { return subtitleCtx; }

    double duration() const { return seconds; }
    // Decoding time of the last packet read of the video stream (else the
    // audio stream), in seconds; -1.0 without either or before any packet.
    double position() const;
    void setRebaseTimestamps(bool on) { rebase = on; }
    bool isRebasing() const { return rebase; }
    void setOption(bool on) { option = on; }
    bool getOption() const { return option; }
    int frameIndex(const AVFrame *) const { return -1; }

    // Public for tests: the timestamp rule readPacket applies.
    virtual void rebaseTimestamps(AVPacket *packet);

protected:
    virtual int openInput(const char *url, const AVInputFormat *format, AVDictionary **options);
    virtual int openStream(AVStream *stream);
    virtual int openVideoDecoder(AVStream *stream, AVCodecContext *context);

private:
    StreamReader(const StreamReader &) = delete;
    StreamReader &operator=(const StreamReader &) = delete;

    // A decoder context from the stream's parameters, opened; null when no
    // decoder exists. opened tells whether avcodec_open2 succeeded.
    static AVCodecContext *makeContext(AVStream *stream, bool *opened);
    void keep(AVStream **slot, AVCodecContext **ctxSlot, AVStream *stream, AVCodecContext *ctx);

    AVFormatContext *format = nullptr;
    AVStream *video = nullptr;
    AVStream *audio = nullptr;
    AVStream *subtitle = nullptr;
    AVCodecContext *videoCtx = nullptr;
    AVCodecContext *audioCtx = nullptr;
    AVCodecContext *subtitleCtx = nullptr;
    char *url = nullptr;
    double seconds = 0.0;
    bool rebase = true;
    bool option = false;
    bool holdsFFmpeg = false;
    // The first decoding time seen per stream index, and the last one.
    std::map<int, int64_t> firstDts;
    std::map<int, int64_t> lastDts;
    bool readAny = false;
};
