/*
 * Builds an output container without an encoder and feeds it already compressed packets. open
 * copies the stream parameters, cuts the set-up bytes out of the key packet, opens the file and
 * writes the header; only then do writeVideo and writeAudio have streams to write to. Both go
 * through write, which turns a time in seconds into ticks counted from the track's first packet.
 * close writes the trailer, and fail, shared by close and by the error paths of open, releases the
 * container and resets the pointers.
 */
#include "zorecordermuxer.h"

#include "zoplayerrecords.h"

#include <QDebug>

#include <cstdio>
#include <cstring>

namespace {
// Times go into the streams in milliseconds; the muxer may choose a finer
// base at the header, which the writes then use.
constexpr AVRational kMillis = {1, 1000};
} // namespace

ZoRecorderMuxer::~ZoRecorderMuxer() {
    close();
}

int ZoRecorderMuxer::extradataLength(const uint8_t *d, int size, int codecId) {
    if (!d || size <= 5 || (codecId != AV_CODEC_ID_H264 && codecId != AV_CODEC_ID_HEVC))
        return 0;
    // Looks for the four-byte start code 00 00 00 01 and reads the unit type behind it. With a
    // 10-byte SPS and a 4-byte PPS in front, each after its start code, the picture's start code
    // is at 14 + 8 = 22, so the first 22 bytes are the set-up data. The bound keeps d[i + 4]
    // inside the packet.
    for (int i = 0; i <= size - 6; ++i) {
        if (d[i] || d[i + 1] || d[i + 2] || d[i + 3] != 1)
            continue;
        const uint8_t h = d[i + 4];
        // The low five bits are the H.264 unit type: 0x67 gives 7, an SPS, and is passed over;
        // 0x65 gives 5, an IDR picture, and ends the search.
        if (codecId == AV_CODEC_ID_H264 && (h & 0x1F) == 5)
            return i;
        if (codecId == AV_CODEC_ID_HEVC) {
            // H.265 keeps the type in bits 1 to 6: 0x40 gives 32, a VPS, and 0x26 gives 19, an IDR
            // picture. Types 16 to 23 are the random access pictures.
            const int type = (h & 0x7E) >> 1;
            if (type >= 16 && type <= 23)
                return i;
        }
    }
    return 0;
}

bool ZoRecorderMuxer::acceptsCodec(const char *format, int codecId) {
    const AVOutputFormat *f = av_guess_format(format, nullptr, nullptr);
    // The query can also answer with a negative code when the format does not know. Only a clear 1
    // counts as yes.
    return f && codecId != AV_CODEC_ID_NONE &&
           avformat_query_codec(f, AVCodecID(codecId), FF_COMPLIANCE_NORMAL) == 1;
}

void ZoRecorderMuxer::fail() {
    // The file handle hangs on the container, so it is closed before the container is freed.
    // Formats with AVFMT_NOFILE do their own input and output and have no handle to close here.
    if (container && container->pb && !(container->oformat->flags & AVFMT_NOFILE))
        avio_closep(&container->pb);
    avformat_free_context(container);
    container = nullptr;
    // The streams were freed with the container. The tracks are left alone, so videoSeconds still
    // gives the length after closing, until the next successful open.
    videoStream = audioStream = nullptr;
    headerWritten = false;
}

int ZoRecorderMuxer::open(const QString &path, const QString &format,
                          const ZoBasePlayerInputPacket &key, const AVCodecParameters *v,
                          const AVCodecParameters *a) {
    close();
    if (!key.packet || !v)
        return AVERROR(EINVAL);
    const QByteArray name = format.toUtf8(), file = path.toUtf8();
    int r = avformat_alloc_output_context2(&container, nullptr, name.constData(), file.constData());
    if (r < 0 || !container) {
        container = nullptr;
        return r < 0 ? r : AVERROR(ENOMEM);
    }
    videoStream = avformat_new_stream(container, nullptr);
    // If the stream itself could not be made, r still holds the earlier success, which is why the
    // return below falls back to ENOMEM.
    if (!videoStream || (r = avcodec_parameters_copy(videoStream->codecpar, v)) < 0) {
        fail();
        return r < 0 ? r : AVERROR(ENOMEM);
    }
    AVCodecParameters *vp = videoStream->codecpar;
    vp->codec_id = AVCodecID(key.codecId);
    // A tag copied from the source may not suit this container; 0 lets the muxer choose one.
    vp->codec_tag = 0;
    videoStream->time_base = kMillis;
    // The set-up bytes travel in front of the key frame's picture.
    av_freep(&vp->extradata);
    vp->extradata_size = 0;
    const int n = extradataLength(key.packet->data, key.packet->size, key.codecId);
    if (n > 0) {
        // FFmpeg expects zeroed padding behind the extradata, since its readers may run past the
        // end. The padding is not counted in extradata_size.
        vp->extradata =
            static_cast<uint8_t *>(av_mallocz(size_t(n) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!vp->extradata) {
            fail();
            return AVERROR(ENOMEM);
        }
        std::memcpy(vp->extradata, key.packet->data, size_t(n));
        vp->extradata_size = n;
    }
    if (a && acceptsCodec(name.constData(), a->codec_id)) {
        audioStream = avformat_new_stream(container, nullptr);
        if (!audioStream || (r = avcodec_parameters_copy(audioStream->codecpar, a)) < 0) {
            fail();
            return r < 0 ? r : AVERROR(ENOMEM);
        }
        audioStream->codecpar->codec_tag = 0;
        audioStream->time_base = kMillis;
    } else if (a) {
        qDebug("audio codec %s does not go into %s: video only", avcodec_get_name(a->codec_id),
               name.constData());
    }
    if (!(container->oformat->flags & AVFMT_NOFILE) &&
        (r = avio_open(&container->pb, file.constData(), AVIO_FLAG_WRITE)) < 0) {
        qDebug("avio_open < 0");
        fail();
        return r;
    }
    if ((r = avformat_write_header(container, nullptr)) < 0) {
        qDebug() << "avformat_write_header, path = " << path << ffmpegErrorText(r);
        fail();
        // Nothing was recorded: leave no empty file behind.
        std::remove(file.constData());
        return r;
    }
    headerWritten = true;
    // Fresh tracks have first = -1, which marks that no packet has been seen, so each recording
    // counts from its own zero.
    video = Track();
    audio = Track();
    return 0;
}

int ZoRecorderMuxer::write(AVStream *stream, Track &track, ZoBasePlayerInputPacket *p,
                           bool keepFirst) {
    const double t = p->time;
    const bool isFirst = track.first < 0.0;
    if (isFirst)
        track.first = t;
    const double d = t - (isFirst ? t : track.last);
    if (d <= 0.0 && !(isFirst && keepFirst))
        return 0; // a repeated or backward time stamp: skip
    track.last = t;
    const double unit = av_q2d(stream->time_base);
    // With a time base of 1/1000, video packets at 10.0 s and 10.5 s get the stamps 0 and 500, and
    // the second a duration of 500. The base is read from the stream at every write because
    // writing the header may have changed it.
    const int64_t pts = int64_t((t - track.first) / unit);
    // Two rising times can still fall into one tick: 10.5 s and 10.5004 s both give 500. The
    // second is skipped so that stamps keep rising.
    if (pts <= track.lastPts)
        return 0;
    // The clone refers to the same data but has its own fields, so the caller's packet stays
    // unchanged and remains the caller's to free.
    AVPacket *out = av_packet_clone(p->packet);
    if (!out)
        return AVERROR(ENOMEM);
    out->stream_index = stream->index;
    out->pts = out->dts = pts;
    out->duration = int64_t(d / unit);
    out->pos = -1;
    const int r = av_interleaved_write_frame(container, out);
    av_packet_free(&out);
    if (r >= 0)
        track.lastPts = pts;
    return r;
}

int ZoRecorderMuxer::writeVideo(ZoBasePlayerInputPacket *p) {
    if (!container || !videoStream || !p || !p->packet)
        return 0;
    return write(videoStream, video, p, true);
}

int ZoRecorderMuxer::writeAudio(ZoBasePlayerInputPacket *p) {
    if (!container || !audioStream || !p || !p->packet)
        return 0;
    // With keepFirst false, the first audio packet only sets the zero of its track and is not
    // written.
    return write(audioStream, audio, p, false);
}

void ZoRecorderMuxer::close() {
    if (!container)
        return;
    // FFmpeg allows a trailer only after a successful header, and it must be written before fail
    // closes the file.
    if (headerWritten)
        av_write_trailer(container);
    fail();
}
