#pragma once

#include "zoffmpeg.h"

#include <QString>

class ZoBasePlayerInputPacket;

// The container side of a recording: builds the streams from stream
// parameters (no encoder is opened), takes the codec set-up bytes from the
// first key packet, and writes packets with times rebased to the first
// packet of their kind. A packet the file has no stream for, and one whose
// time repeats or goes back, is skipped, never an error.
class ZoRecorderMuxer {
public:
    ZoRecorderMuxer() = default;
    ~ZoRecorderMuxer();

    // Opens the file at the first video key packet. video must describe the
    // picture (its size known); audio may be null, and becomes a stream only
    // when the container takes its codec. 0, or a negative code.
    int open(const QString &path, const QString &format, const ZoBasePlayerInputPacket &key,
             const AVCodecParameters *video, const AVCodecParameters *audio);
    // 0 written or skipped; negative: the write failed.
    int writeVideo(ZoBasePlayerInputPacket *packet);
    int writeAudio(ZoBasePlayerInputPacket *packet);
    // Writes the trailer when the header was written, closes the file.
    void close();

    bool isOpen() const { return container != nullptr; }
    bool hasVideo() const { return videoStream != nullptr; }
    bool hasAudio() const { return audioStream != nullptr; }
    // Seconds between the first and the last video packet.
    double videoSeconds() const { return video.first < 0.0 ? 0.0 : video.last - video.first; }

    // The parameter sets in front of the first picture unit of an H.264 or
    // H.265 key packet (start-code form); 0 when there are none.
    static int extradataLength(const uint8_t *data, int size, int codecId);
    // Whether a container format can hold a codec.
    static bool acceptsCodec(const char *format, int codecId);

private:
    ZoRecorderMuxer(const ZoRecorderMuxer &) = delete;
    ZoRecorderMuxer &operator=(const ZoRecorderMuxer &) = delete;

    struct Track {
        double first = -1.0;
        double last = 0.0;
        int64_t lastPts = -1;
    };
    int write(AVStream *stream, Track &track, ZoBasePlayerInputPacket *packet, bool keepFirst);
    void fail();

    AVFormatContext *container = nullptr;
    AVStream *videoStream = nullptr;
    AVStream *audioStream = nullptr;
    bool headerWritten = false;
    Track video, audio;
};
