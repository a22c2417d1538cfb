/*
 * Resamples decoded frames to one fixed output format and queues the result as bytes. convert()
 * rebuilds the resampler when a frame's parameters differ from the last ones, converts into a
 * scratch buffer and appends that to the FIFO, from which read() takes whole blocks. The scratch
 * buffer holds a single plane, so the output format has to be a packed one.
 */
#include "zoaudioconverter.h"

#include <QDebug>

namespace {

// The mask for the counts it names; any other count gets FFmpeg's default
// order for that many channels, so the channel count always matches.
void channelLayout(AVChannelLayout *l, int64_t mask, int channels) {
    // For 6 channels layoutOf() gives the stereo mask, whose 2 bits do not match, so the default
    // 6-channel layout is used.
    if (av_popcount64(uint64_t(mask)) != channels ||
        av_channel_layout_from_mask(l, uint64_t(mask)) < 0)
        av_channel_layout_default(l, channels);
}

} // namespace

int64_t ZoAudioConverter::layoutOf(int channels) {
    return channels == 1 ? int64_t(AV_CH_LAYOUT_MONO) : int64_t(AV_CH_LAYOUT_STEREO);
}

ZoAudioConverter::ZoAudioConverter(int rate, int64_t layout, int channels, int format)
    : outRate(rate), outLayout(layout), outChannels(channels), outFormat(format) {
    qDebug("rate = %d, layout = %lld, channels = %d, format = %d", rate, (long long)layout,
           channels, format);
    allocBuffer(4096);
}

ZoAudioConverter::~ZoAudioConverter() {
    // Zero samples frees the buffer and the FIFO and allocates nothing new.
    allocBuffer(0);
    closeResampler();
}

void ZoAudioConverter::allocBuffer(int samples) {
    av_freep(&buffer);
    av_fifo_freep2(&fifo);
    bufferSamples = samples;
    capacitySamples = 0;
    bytesPerSample = av_get_bytes_per_sample(AVSampleFormat(outFormat));
    if (samples < 1 || bytesPerSample <= 0 || outChannels <= 0)
        return;
    buffer = static_cast<uint8_t *>(av_malloc(size_t(bufferBytes())));
    capacitySamples = buffer ? samples : 0;
    // Elements are single bytes, so the FIFO's counts are byte counts. With 4096 samples, 2 bytes
    // and 2 channels it starts at 65536 bytes, four buffers, and grows when a write needs more.
    fifo = av_fifo_alloc2(size_t(4 * bufferBytes()), 1, AV_FIFO_FLAG_AUTO_GROW);
}

int ZoAudioConverter::bufferBytes() const {
    return bufferSamples * bytesPerSample * outChannels;
}

int ZoAudioConverter::available() const {
    return fifo ? int(av_fifo_can_read(fifo)) : 0;
}

void ZoAudioConverter::reset() {
    // Drops only the converted bytes; the resampler keeps its state.
    if (fifo)
        av_fifo_reset2(fifo);
}

int ZoAudioConverter::initResampler() {
    AVChannelLayout out = {}, in = {};
    channelLayout(&out, outLayout, outChannels);
    channelLayout(&in, inLayout, inChannels);
    int r = swr_alloc_set_opts2(&resampler, &out, AVSampleFormat(outFormat), outRate, &in,
                                AVSampleFormat(inFormat), inRate, 0, nullptr);
    av_channel_layout_uninit(&out);
    av_channel_layout_uninit(&in);
    if (r < 0 || !resampler || swr_init(resampler) < 0) {
        // swr_free also nulls the pointer, which is how convert() notices that there is no usable
        // resampler.
        swr_free(&resampler);
        return -1;
    }
    return 0;
}

void ZoAudioConverter::closeResampler() {
    if (resampler) {
        swr_close(resampler);
        swr_free(&resampler);
    }
}

int ZoAudioConverter::convert(const AVFrame *f) {
    if (!f || !fifo || !buffer)
        return -1;
    const int channels = f->ch_layout.nb_channels;
    if (channels <= 0 || f->sample_rate <= 0)
        return -1;
    const int64_t layout = layoutOf(channels);
    if (f->sample_rate != inRate || layout != inLayout || channels != inChannels ||
        f->format != inFormat) {
        inRate = f->sample_rate;
        inLayout = layout;
        inChannels = channels;
        inFormat = f->format;
        qDebug("writeAudio rate = %d, layout = %lld, channels = %d, format = %d", inRate,
               (long long)inLayout, inChannels, inFormat);
        closeResampler();
        initResampler();
    }
    if (!resampler)
        return -1;
    // An upper bound that includes samples the resampler still holds back. 1024 samples going from
    // 8000 to 48000 Hz need at least 6144, more than the initial 4096, so the buffer grows.
    const int need = swr_get_out_samples(resampler, f->nb_samples);
    if (need > capacitySamples) {
        uint8_t *bigger = static_cast<uint8_t *>(
            av_realloc(buffer, size_t(need) * size_t(bytesPerSample * outChannels)));
        if (!bigger)
            return -1;
        buffer = bigger;
        // bufferSamples stays as it was, so the default block size of read() does not change with
        // the scratch buffer.
        capacitySamples = need;
    }
    const int n = swr_convert(resampler, &buffer, capacitySamples,
                              const_cast<const uint8_t **>(f->extended_data), f->nb_samples);
    if (n > 0 && av_fifo_write(fifo, buffer, size_t(n) * bytesPerSample * outChannels) < 0)
        return -1;
    // Samples per channel, not bytes; 0 is valid when the resampler has only taken input in.
    return n;
}

int ZoAudioConverter::read(uint8_t *out, int size) {
    if (size < 0)
        size = bufferBytes();
    // All or nothing: with too few bytes waiting, the FIFO is left untouched and a later call can
    // still get the full block.
    if (!fifo || !out || size <= 0 || int(av_fifo_can_read(fifo)) < size)
        return -1;
    av_fifo_read(fifo, out, size_t(size));
    return size;
}
