/*
 * Checks the records that carry media between stages: picture and sound copies, camera codec
 * numbers, input packets and decoder frames. The picture tests build source planes with known
 * bytes, often with padded rows, and look for them at their packed positions. The packet and frame
 * tests check who owns a buffer, partly by FFmpeg's reference counts. Wrong sizes, null sources
 * and unknown codecs are covered next to the normal cases.
 */
#include "zocameracodec.h"
#include "zofrminfo.h"
#include "zomediadata.h"
#include "zopacketmaker.h"
#include "zoplayerrecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(MediaZoYUV420PTest, PackedCopyWithLineSizes) {
    // 5 x 3 picture: chroma is 3 x 2, source rows are padded to 8 bytes.
    std::vector<uint8_t> y(8 * 3), u(8 * 2), v(8 * 2);
    // The value encodes its place: row 1, column 2 holds 12, is read from source index 10 and must
    // land at packed index 7. The padding stays 0, so a copy that ignores the line size shows up.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c)
            y[size_t(r * 8 + c)] = uint8_t(10 * r + c);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) {
            // Offsets of 100 and 200 keep the two chroma planes apart, so swapped planes would
            // fail.
            u[size_t(r * 8 + c)] = uint8_t(100 + 10 * r + c);
            v[size_t(r * 8 + c)] = uint8_t(200 + 10 * r + c);
        }
    const uint8_t *planes[3] = {y.data(), u.data(), v.data()};
    const int lines[3] = {8, 8, 8};
    ZoYUV420P p(planes, 5, 3, lines);
    EXPECT_EQ(p.width, 5);
    EXPECT_EQ(p.height, 3);
    EXPECT_FALSE(p.fullRange);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c)
            EXPECT_EQ(p.y[r * 5 + c], 10 * r + c);
    // The last chroma column and row of an odd size are kept.
    EXPECT_EQ(p.u[2], 102);
    // Chroma sizes round up, (5 + 1) / 2 = 3 by (3 + 1) / 2 = 2, so index 5 is the last column of
    // the last row. Rounding down would lose it.
    EXPECT_EQ(p.u[3 + 2], 112);
    EXPECT_EQ(p.v[3 + 2], 212);
}

TEST(MediaZoYUV420PTest, ShortLineSizesCopyOnlyWhatExists) {
    // The chroma sources hold one byte each although the picture needs two per row, so copying the
    // full width would read past their end.
    std::vector<uint8_t> y(4 * 2, 7), u(1 * 1, 8), v(1 * 1, 9);
    const uint8_t *planes[3] = {y.data(), u.data(), v.data()};
    const int lines[3] = {2, 1, 1}; // narrower than the picture
    ZoYUV420P p(planes, 4, 2, lines);
    EXPECT_EQ(p.y[0], 7);
    EXPECT_EQ(p.y[1], 7);
    // The source buffer does hold a 7 at index 2, but that byte belongs to the next row, so a 0
    // shows that the copy stopped at the line size.
    EXPECT_EQ(p.y[2], 0); // not in the source rows: zero
    EXPECT_EQ(p.u[0], 8);
    EXPECT_EQ(p.u[1], 0);
}

TEST(MediaZoYUV420PTest, WithoutLineSizesCopiesPlanesWhole) {
    std::vector<uint8_t> y(6 * 4), u(3 * 2), v(3 * 2);
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = uint8_t(i);
    for (size_t i = 0; i < u.size(); ++i)
        u[i] = uint8_t(50 + i), v[i] = uint8_t(60 + i);
    const uint8_t *planes[3] = {y.data(), u.data(), v.data()};
    // With null line sizes the planes are taken as already packed: 24 luma bytes and 6 for each
    // chroma plane.
    ZoYUV420P p(planes, 6, 4, nullptr);
    EXPECT_EQ(0, std::memcmp(p.y, y.data(), y.size()));
    EXPECT_EQ(0, std::memcmp(p.u, u.data(), u.size()));
    EXPECT_EQ(0, std::memcmp(p.v, v.data(), v.size()));
}

TEST(MediaZoNV12DataTest, ZeroFilledAndCopied) {
    // A 4 x 2 picture has 8 luma bytes and one chroma row of two interleaved pairs, 4 bytes.
    ZoNV12Data z(4, 2);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(z.y[i], 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(z.uv[i], 0);

    std::vector<uint8_t> y(6 * 2, 1), uv(6 * 1, 2);
    y[6] = 5; // first byte of row 1 at a line size of 6
    const uint8_t *planes[2] = {y.data(), uv.data()};
    const int lines[2] = {6, 6};
    ZoNV12Data c(planes, 4, 2, lines);
    // The source's row 1 starts at index 6, and in the packed copy it starts at index 4, the
    // picture width.
    EXPECT_EQ(c.y[4], 5);
    EXPECT_EQ(c.uv[0], 2);
}

TEST(MediaZoAudioDataTest, Constructors) {
    ZoAudioData empty;
    EXPECT_EQ(empty.data0, nullptr);
    EXPECT_EQ(empty.size0, 0);
    EXPECT_EQ(empty.format, 0);

    // A size of 0 leaves that plane's pointer null, so a consumer can tell one plane from two.
    ZoAudioData one(4096, 0);
    EXPECT_NE(one.data0, nullptr);
    EXPECT_EQ(one.size0, 4096);
    EXPECT_EQ(one.data1, nullptr);
    EXPECT_EQ(one.size1, 0);

    const uint8_t a[3] = {1, 2, 3}, b[2] = {4, 5};
    const uint8_t *src[2] = {a, b};
    // The two planes have their own lengths, here 3 and 2 bytes, and are not assumed equal.
    const int sizes[2] = {3, 2};
    ZoAudioData copy(src, sizes, AV_SAMPLE_FMT_S16P);
    EXPECT_EQ(copy.format, AV_SAMPLE_FMT_S16P);
    ASSERT_EQ(copy.size1, 2);
    EXPECT_EQ(copy.data0[2], 3);
    EXPECT_EQ(copy.data1[1], 5);

    freeMediaData(new ZoAudioData(16, 16));
    freeMediaData(nullptr);
}

TEST(MediaZoCameraCodecTest, MapNamesCurrentCodecs) {
    // The rows for 0x4B, 0x51, 0x86 and 0x90 sit just outside the two known ranges and must give
    // NONE, which catches a range that is one too wide. Several camera numbers may share a codec,
    // as 0x87 and 0x88 do.
    const struct {
        uint16_t camera;
        AVCodecID codec;
    } table[] = {
        {0x4C, AV_CODEC_ID_MPEG4},    {0x4D, AV_CODEC_ID_H263},
        {0x4E, AV_CODEC_ID_H264},     {0x4F, AV_CODEC_ID_MJPEG},
        {0x50, AV_CODEC_ID_HEVC},     {0x87, AV_CODEC_ID_AAC},
        {0x88, AV_CODEC_ID_AAC},      {0x89, AV_CODEC_ID_PCM_ALAW},
        {0x8A, AV_CODEC_ID_PCM_ALAW}, {0x8B, AV_CODEC_ID_ADPCM_IMA_QT},
        {0x8C, AV_CODEC_ID_PCM_S8},   {0x8D, AV_CODEC_ID_SPEEX},
        {0x8E, AV_CODEC_ID_MP3},      {0x8F, AV_CODEC_ID_ADPCM_G726},
        {0x00, AV_CODEC_ID_NONE},     {0x4B, AV_CODEC_ID_NONE},
        {0x51, AV_CODEC_ID_NONE},     {0x86, AV_CODEC_ID_NONE},
        {0x90, AV_CODEC_ID_NONE},     {0xFFFF, AV_CODEC_ID_NONE},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.camera);
        EXPECT_EQ(zoCameraCodecToFFmpeg(row.camera), row.codec);
    }
    // The old numbering is gone: 28 now names another codec than H.264.
    EXPECT_NE(int(zoCameraCodecToFFmpeg(0x4E)), 28);
}

TEST(MediaZoCameraCodecTest, CameraAudioDecodersOpen) {
    for (uint16_t camera : {0x89, 0x8B, 0x8C, 0x8F}) {
        SCOPED_TRACE(camera);
        const AVCodec *codec = avcodec_find_decoder(zoCameraCodecToFFmpeg(camera));
        ASSERT_NE(codec, nullptr);
        AVCodecContext *ctx = avcodec_alloc_context3(codec);
        // Raw camera sound has no container header to state its layout, so channels and rate must
        // be set before avcodec_open2.
        zoPrepareCameraAudioContext(ctx);
        EXPECT_EQ(ctx->ch_layout.nb_channels, 1);
        EXPECT_EQ(ctx->sample_rate, 8000);
        EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
        avcodec_free_context(&ctx);
    }
}

TEST(MediaZoPacketMakerTest, CopiesBytesAndMarksKeyOnly) {
    const uint8_t bytes[5] = {0, 0, 0, 1, 0x65};
    // A nonzero camera flag becomes exactly the key flag. Copying the bits through would be wrong,
    // since 2 and 4 mean corrupt and discard in FFmpeg's packet flags.
    const struct {
        uint8_t flags;
        int expected;
    } table[] = {{0, 0},
                 {1, AV_PKT_FLAG_KEY},
                 {2, AV_PKT_FLAG_KEY},
                 {4, AV_PKT_FLAG_KEY},
                 {0xFF, AV_PKT_FLAG_KEY}};
    for (const auto &row : table) {
        SCOPED_TRACE(int(row.flags));
        ZoBasePlayerInputPacket *p = zoMakeInputPacket(bytes, 5, 0x4E, row.flags, 1, 10.5);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->packet->flags, row.expected);
        EXPECT_EQ(p->packet->size, 5);
        EXPECT_EQ(0, std::memcmp(p->packet->data, bytes, 5));
        // FFmpeg's readers may run past the end of the data, so the padding behind the payload
        // must exist and be zero.
        for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i)
            ASSERT_EQ(p->packet->data[5 + i], 0);
        // With a reference-counted buffer, later references can share the bytes instead of copying
        // them.
        EXPECT_NE(p->packet->buf, nullptr);
        // The time travels in the record's own time field, and the packet's pts stays unset.
        EXPECT_EQ(p->packet->pts, AV_NOPTS_VALUE);
        EXPECT_EQ(p->codecId, AV_CODEC_ID_H264);
        EXPECT_EQ(p->type, 1);
        EXPECT_DOUBLE_EQ(p->time, 10.5);
        delete p;
    }
    // A null pointer or a size of zero or less gives no packet, so callers must check for null.
    EXPECT_EQ(zoMakeInputPacket(nullptr, 5, 0x4E, 1, 1, 0.0), nullptr);
    EXPECT_EQ(zoMakeInputPacket(bytes, 0, 0x4E, 1, 1, 0.0), nullptr);
    EXPECT_EQ(zoMakeInputPacket(bytes, -3, 0x4E, 1, 1, 0.0), nullptr);
}

TEST(MediaZoPacketMakerTest, FromFrameInfo) {
    zoctrl::AVFrmInfo info;
    info.codec = 0x90; // unknown to the map
    info.flags = 1;
    info.timestamp = 1234;
    const uint8_t bytes[3] = {1, 2, 3};
    ZoBasePlayerInputPacket *p = zoMakeInputPacket(bytes, 3, info, 2, info.timestamp / 1000.0);
    ASSERT_NE(p, nullptr);
    // An unknown codec does not stop the packet from being made; it carries 0, which is
    // AV_CODEC_ID_NONE.
    EXPECT_EQ(p->codecId, 0);
    EXPECT_EQ(p->type, 2);
    EXPECT_DOUBLE_EQ(p->time, 1.234);
    delete p;
}

TEST(MediaZoPlayerRecordsTest, PacketAndFrameReferTheirSources) {
    AVPacket *src = av_packet_alloc();
    ASSERT_EQ(av_new_packet(src, 16), 0);
    {
        ZoBasePlayerInputPacket copy(src, AV_CODEC_ID_HEVC, 1, 2.0);
        EXPECT_EQ(copy.packet->data, src->data); // same buffer, one more reference
        EXPECT_EQ(av_buffer_get_ref_count(src->buf), 2);
    }
    // The record's destructor gave back its own reference only, so the source is still valid and
    // must be freed by its owner.
    EXPECT_EQ(av_buffer_get_ref_count(src->buf), 1);
    ZoBasePlayerInputPacket empty(nullptr, 1, 1, 0.0);
    EXPECT_EQ(empty.packet, nullptr);
    av_packet_free(&src);

    AVFrame *f = av_frame_alloc();
    // Format and size must be set before av_frame_get_buffer, which works out the plane sizes from
    // them.
    f->format = AV_PIX_FMT_YUV420P;
    f->width = 4;
    f->height = 4;
    ASSERT_EQ(av_frame_get_buffer(f, 0), 0);
    ZoBasePlayerDecoderFrame *frame = new ZoBasePlayerDecoderFrame(f, 3.5);
    EXPECT_EQ(frame->frame->data[0], f->data[0]);
    EXPECT_DOUBLE_EQ(frame->time, 3.5);
    // Frees the record and its reference; f stays the test's own and is freed separately below.
    // Null is accepted by both free functions.
    freeDecoderFrame(frame);
    freeDecoderFrame(nullptr);
    freeInputPacket(nullptr);
    av_frame_free(&f);
}

} // namespace
