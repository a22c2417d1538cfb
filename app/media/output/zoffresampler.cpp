/*
 * Decoded frames come in through convert, pass through swresample when source and target differ,
 * and leave as fixed-size chunks. Both convert and flush end in collect, which gathers the bytes
 * of each plane in a FIFO and queues a chunk whenever enough are there; popChunk takes them out in
 * order. init has to succeed first, since it decides the plane count and chunk size the other
 * methods rely on. reset empties every stage but keeps the setup, while release undoes init.
 */
#include "zoffresampler.h"

#include "mutexqueue.h"
#include "zomediadata.h"

#include <QDebug>

namespace {
// A mask of 0 means "the usual layout of that many channels".
int layoutFrom(int64_t mask, int channels, AVChannelLayout *out) {
    // The mask counts only if it describes exactly the given number of channels. A mask of 3
    // (front left and right) with 6 channels fails that test and gives the default layout for 6.
    av_channel_layout_uninit(out);
    if (mask != 0 && av_channel_layout_from_mask(out, uint64_t(mask)) == 0 &&
        out->nb_channels == channels)
        return 0;
    av_channel_layout_default(out, channels);
    return 0;
}
} // namespace

ZoFFResampler::ZoFFResampler() = default;

ZoFFResampler::~ZoFFResampler() {
    release();
}

int ZoFFResampler::init(int sRate, int64_t sLayout, int sChannels, int sFormat, int dRate,
                        int64_t dLayout, int dChannels, int dFormat) {
    release();
    if (sChannels <= 0 || dChannels <= 0 || sChannels > 64 || dChannels > 64 || dRate <= 0)
        return -1;
    const bool dstPlanar = av_sample_fmt_is_planar(AVSampleFormat(dFormat)) != 0;
    // Chunks have two planes: a planar target of more channels cannot fit.
    if (dstPlanar && dChannels > 2)
        return -1;
    layoutFrom(sLayout, sChannels, &srcLayout);
    layoutFrom(dLayout, dChannels, &dstLayout);
    srcRate = sRate, srcFormat = sFormat, dstRate = dRate, dstFormat = dFormat;
    // Any difference in rate, format or layout needs the converter. Without one, convert feeds the
    // frame's planes straight to collect.
    conversion = sRate != dRate || sFormat != dFormat ||
                 av_channel_layout_compare(&srcLayout, &dstLayout) != 0;
    qDebug("%d, %lld, %d, %d", sRate, (long long)srcLayout.u.mask, sChannels, sFormat);
    qDebug("%d, %lld, %d, %d", dRate, (long long)dstLayout.u.mask, dChannels, dFormat);
    bytesPerSample = av_get_bytes_per_sample(AVSampleFormat(dFormat));
    planar = dstPlanar;
    planes = planar ? dChannels : 1;
    if (bytesPerSample <= 0)
        return -1;
    if (conversion) {
        if (swr_alloc_set_opts2(&swr, &dstLayout, AVSampleFormat(dFormat), dRate, &srcLayout,
                                AVSampleFormat(sFormat), sRate, 0, nullptr) < 0 ||
            swr_init(swr) < 0)
            swr_free(&swr);
    }
    for (int p = 0; p < planes; ++p) {
        // Interleaved 16-bit stereo gives 2 * 1024 * 2 = 4096 bytes in one plane; the same sound
        // planar gives 2048 in each of two. The FIFO starts with room for two chunks and grows
        // when a frame brings more.
        bufferSize[p] = bytesPerSample * kChunkSamples * (planar ? 1 : dChannels);
        fifo[p] = av_fifo_alloc2(size_t(bufferSize[p]) * 2, 1, AV_FIFO_FLAG_AUTO_GROW);
    }
    chunks = new MutexQueue(freeMediaData);
    return conversion && !swr ? -1 : 0;
}

void ZoFFResampler::freeBuffers() {
    for (int p = 0; p < 2; ++p) {
        av_freep(&out[p]);
        av_fifo_freep2(&fifo[p]);
        bufferSize[p] = 0;
    }
    outSamples = 0;
}

int ZoFFResampler::collect(const uint8_t *const *data, int samples, int format, double time) {
    if (samples <= 0)
        return samples;
    const int channels = dstLayout.nb_channels;
    for (int p = 0; p < planes; ++p) {
        const size_t bytes = size_t(samples) * bytesPerSample * (planar ? 1 : channels);
        if (!fifo[p] || av_fifo_write(fifo[p], data[p], bytes) < 0)
            return -1;
    }
    // Whole chunks leave and the rest waits for the next call. Frames of 1152 samples leave 128
    // over after the first, and the eighth finds 896 waiting, which makes two chunks. Both planes
    // get the same number of bytes, so testing the first is enough.
    while (fifo[0] && av_fifo_can_read(fifo[0]) >= size_t(bufferSize[0])) {
        ZoAudioData *chunk = new ZoAudioData(bufferSize[0], planar ? bufferSize[1] : 0);
        av_fifo_read(fifo[0], chunk->data0, size_t(bufferSize[0]));
        if (planar && fifo[1])
            av_fifo_read(fifo[1], chunk->data1, size_t(bufferSize[1]));
        chunk->format = format;
        chunk->time = time;
        chunks->push(chunk);
    }
    return samples;
}

int ZoFFResampler::convert(const AVFrame *frame, double time) {
    if (!frame || !chunks || frame->nb_samples <= 0)
        return -1;
    if (!conversion) {
        // Plane pointers of the frame as the target lays them out.
        return collect(frame->extended_data, frame->nb_samples, dstFormat, time);
    }
    if (!swr)
        return -1;
    // This is an upper bound that includes samples the converter still holds, so the buffers are
    // sized by it and not by the count swr_convert returns.
    const int want = swr_get_out_samples(swr, frame->nb_samples);
    if (want < 0)
        return want;
    if (want > outSamples) {
        av_freep(&out[0]);
        av_freep(&out[1]);
        for (int p = 0; p < planes; ++p) {
            out[p] = static_cast<uint8_t *>(
                av_malloc(size_t(want) * bytesPerSample * (planar ? 1 : dstLayout.nb_channels)));
            if (!out[p])
                return -1;
        }
        outSamples = want;
    }
    const int n =
        swr_convert(swr, out, outSamples, const_cast<const uint8_t **>(frame->extended_data),
                    frame->nb_samples);
    if (n < 0)
        return n;
    return collect(out, n, dstFormat, time);
}

int ZoFFResampler::flush(double time) {
    if (!swr || !chunks || outSamples <= 0)
        return 0;
    int total = 0;
    for (;;) {
        // Null input asks for the held samples. The loop is needed because they may exceed one
        // output buffer.
        const int n = swr_convert(swr, out, outSamples, nullptr, 0);
        if (n <= 0)
            break;
        collect(out, n, dstFormat, time);
        total += n;
    }
    return total;
}

int ZoFFResampler::chunkCount() {
    return chunks ? chunks->size() : 0;
}

ZoAudioData *ZoFFResampler::popChunk() {
    return chunks ? static_cast<ZoAudioData *>(chunks->pop()) : nullptr;
}

void ZoFFResampler::reset() {
    if (chunks)
        chunks->clear();
    for (AVFifo *f : fifo)
        if (f)
            av_fifo_reset2(f);
    if (swr) {
        // Drops the samples the converter holds from before the seek.
        swr_close(swr);
        // The context keeps its options across the close, so initialising it again is enough. If
        // that fails swr is null, and convert returns -1 until the next init.
        if (swr_init(swr) < 0)
            swr_free(&swr);
    }
}

void ZoFFResampler::release() {
    // Pointers are null afterwards, so running this twice, as init and the destructor do, is
    // harmless.
    delete chunks;
    chunks = nullptr;
    swr_free(&swr);
    freeBuffers();
    av_channel_layout_uninit(&srcLayout);
    av_channel_layout_uninit(&dstLayout);
    conversion = false;
}
