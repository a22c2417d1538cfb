/*
 * Pulls subtitle text, a single JPEG picture or the basic facts out of a media file, using a fresh
 * StreamReader for each call. Packets go from the reader into a PacketFrame, through the decoder
 * and on to the text file or the JPEG encoder. The reader and the PacketFrame are scoped objects,
 * so every early return releases them.
 */
#include "zomediafile.h"

#include "zojpeg.h"
#include "zostreamreader.h"

#include <QFile>
#include <QFileInfo>

#include <memory>

namespace {

// Owns one packet and one frame for the length of a scope. Both free calls accept null, so it is
// fine if only one allocation worked.
struct PacketFrame {
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    ~PacketFrame() {
        av_packet_free(&packet);
        av_frame_free(&frame);
    }
    bool ok() const { return packet && frame; }
};

// The reader comes back even when opening failed, so callers may query it but must check *result.
std::unique_ptr<StreamReader> openReader(const QString &path, int *result) {
    std::unique_ptr<StreamReader> r(new StreamReader);
    *result = r->open(path.toUtf8().constData());
    return r;
}

// Reads until a video packet decodes to a picture in pf.frame: 0, or -1
// when the file ends (or *abort turns non-zero) first.
int decodeFirstPicture(StreamReader &reader, PacketFrame &pf, const volatile uint8_t *abort) {
    AVCodecContext *ctx = reader.videoContext();
    // The reader keeps a video stream whose decoder did not open, so a context alone is not
    // enough.
    if (!ctx || !avcodec_is_open(ctx))
        return -1;
    bool draining = false;
    while (!(abort && *abort)) {
        if (!draining) {
            const int r = reader.readPacket(pf.packet);
            if (r < 0) {
                draining = true;
                // A null packet tells the decoder that no more input comes, which makes it release
                // pictures it held back for reordering. A very short file may give its first
                // picture only now.
                avcodec_send_packet(ctx, nullptr);
            } else {
                const bool video = reader.isVideoPacket(pf.packet);
                const int s = video ? avcodec_send_packet(ctx, pf.packet) : 0;
                // Released before the result is looked at, so no path below keeps the packet's
                // data.
                av_packet_unref(pf.packet);
                // EAGAIN from sending means that output must be taken first, so that case goes on
                // to the receive. Another error skips the packet, and one damaged packet does not
                // end the search.
                if (!video || (s < 0 && s != AVERROR(EAGAIN)))
                    continue;
            }
        }
        const int got = avcodec_receive_frame(ctx, pf.frame);
        if (got == 0)
            return 0;
        // EAGAIN here asks for another packet. While draining there is none to give, so no picture
        // then ends the search.
        if (draining || got != AVERROR(EAGAIN))
            return -1;
    }
    return -1;
}

} // namespace

int dumpSubtitles(const QString &mediaPath, const QString &textPath) {
    int r = 0;
    auto reader = openReader(mediaPath, &r);
    AVCodecContext *ctx = reader->subtitleContext();
    if (r < 0 || !reader->subtitleStream() || !ctx)
        return -1;
    QFile text(textPath);
    // Opened only after the media proved usable, because Truncate would otherwise wipe an existing
    // text file for nothing.
    if (!text.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    PacketFrame pf;
    if (!pf.ok())
        return -1;
    while (reader->readPacket(pf.packet) >= 0) {
        if (reader->isSubtitlePacket(pf.packet)) {
            AVSubtitle sub = {};
            int got = 0;
            // A packet can decode without completing a subtitle; then got stays 0 and there is
            // nothing to write or free.
            if (avcodec_decode_subtitle2(ctx, &sub, &got, pf.packet) >= 0 && got) {
                for (unsigned i = 0; i < sub.num_rects; ++i) {
                    const AVSubtitleRect *rect = sub.rects[i];
                    // Bitmap subtitles have neither string and are passed over.
                    const char *t = rect->ass ? rect->ass : rect->text;
                    if (t)
                        text.write(t);
                }
                avsubtitle_free(&sub);
            }
        }
        av_packet_unref(pf.packet);
    }
    return 0;
}

int saveFrameAtToJpeg(const QString &mediaPath, const QString &jpegPath, double seconds) {
    int r = 0;
    auto reader = openReader(mediaPath, &r);
    if (r < 0)
        return -1;
    // The backward flag lands on a key frame at or before the wanted time. With key frames at 0
    // and 10 seconds, asking for 7 gives the picture at 0.
    if (seconds > 0)
        reader->seek(seconds, AVSEEK_FLAG_BACKWARD);
    PacketFrame pf;
    if (!pf.ok())
        return -1;
    if (decodeFirstPicture(*reader, pf, nullptr) == 0)
        return encodeFrameToJpeg(pf.frame, jpegPath);
    return -1;
}

int readMediaInfo(const QString &mediaPath, ZoMediaInfo *info, const volatile uint8_t *abort) {
    int r = 0;
    auto reader = openReader(mediaPath, &r);
    if (r < 0 || !info)
        return r < 0 ? r : -1;
    info->duration = reader->duration();
    if (AVCodecContext *ctx = reader->videoContext()) {
        info->width = ctx->width;
        info->height = ctx->height;
    }
    // A zero denominator marks an unknown rate and must not be divided by; 30000/1001 gives about
    // 29.97.
    if (const AVStream *st = reader->videoStream())
        info->frameRate = st->avg_frame_rate.den ? av_q2d(st->avg_frame_rate) : 0.0;
    if (info->thumbPath.isEmpty() || QFileInfo::exists(info->thumbPath))
        return r;
    PacketFrame pf;
    // Failing to find a picture is no error here: the facts are already filled in, so the result
    // of opening is returned.
    if (pf.ok() && decodeFirstPicture(*reader, pf, abort) == 0)
        return encodeFrameToJpeg(pf.frame, info->thumbPath);
    return r;
}

uint16_t zoReadBE16(const uint8_t *p) {
    // The first byte is the high one: 0x12 0x34 reads as 0x1234.
    return uint16_t((p[0] << 8) | p[1]);
}

uint32_t zoReadBE32(const uint8_t *p) {
    // Each byte is widened to unsigned before its shift, since a first byte of 0x80 or more would
    // run into the sign bit of an int.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

double zoReadDouble(const double *p) {
    return *p;
}

void zoFreeFrame(AVFrame **frame) {
    if (frame && *frame)
        av_frame_free(frame);
}
