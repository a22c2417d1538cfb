// Every record decoder against random payloads of every length, each in an
// allocation of exactly that size (the sanitizer build catches any read past
// it): a short payload decodes as the same bytes followed by zeros, and the
// event list and the Wi-Fi strings take only what lies inside the payload.
#include "zoctrlmsg.h"
#include "zofrminfo.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

using namespace zoctrl;

namespace {

// Decodes and re-encodes, so two decodes can be compared field by field
// through their wire images.
using Roundtrip = std::function<Bytes(const uint8_t *, size_t)>;

template <class T> Roundtrip roundtrip() {
    return [](const uint8_t *p, size_t n) { return T::decode(p, n).encode(); };
}

struct Decoder {
    const char *name;
    size_t size;
    Roundtrip run;
};

const Decoder kFixed[] = {
    {"STimeDay", STimeDay::kSize, roundtrip<STimeDay>()},
    {"ChannelReq", SMsgAVIoctrlChannelReq::kSize, roundtrip<SMsgAVIoctrlChannelReq>()},
    {"PlayRecordReq", SMsgAVIoctrlPlayRecordReq::kSize, roundtrip<SMsgAVIoctrlPlayRecordReq>()},
    {"PlayRecordResp", SMsgAVIoctrlPlayRecordResp::kSize, roundtrip<SMsgAVIoctrlPlayRecordResp>()},
    {"GetQualityResp", SMsgAVIoctrlGetQualityResp::kSize, roundtrip<SMsgAVIoctrlGetQualityResp>()},
    {"DeviceInfoResp", SMsgAVIoctrlDeviceInfoResp::kSize, roundtrip<SMsgAVIoctrlDeviceInfoResp>()},
    {"FormatExtStorageResp", SMsgAVIoctrlFormatExtStorageResp::kSize,
     roundtrip<SMsgAVIoctrlFormatExtStorageResp>()},
    {"TimeOffsetResp", SMsgAVIoctrlTimeOffsetResp::kSize, roundtrip<SMsgAVIoctrlTimeOffsetResp>()},
    {"ListEventReq", SMsgAVIoctrlListEventReq_ZEB::kSize,
     roundtrip<SMsgAVIoctrlListEventReq_ZEB>()},
    {"GetDeviceTypeResp", SMsgAVIoctrlGetDeviceTypeResp::kSize,
     roundtrip<SMsgAVIoctrlGetDeviceTypeResp>()},
    {"PtzCmd", SMsgAVIoctrlPtzCmd::kSize, roundtrip<SMsgAVIoctrlPtzCmd>()},
    {"AVFrmInfo", AVFrmInfo::kSize, roundtrip<AVFrmInfo>()},
};

// A payload of exactly n bytes on the heap (n may be 0).
struct Payload {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
    Payload(std::mt19937 &rng, size_t n) : bytes(new uint8_t[n ? n : 1]), size(n) {
        for (size_t i = 0; i < n; ++i)
            bytes[i] = static_cast<uint8_t>(rng());
    }
    const uint8_t *data() const { return bytes.get(); }
};

size_t randomLength(std::mt19937 &rng, size_t recordSize) {
    // Mostly around the record's own size, sometimes anywhere in a message.
    return rng() % 4 ? rng() % (recordSize + 4) : rng() % (kMaxPayload + 1);
}

TEST(CtrlTruncation, FixedRecordsReadShortPayloadsAsZeroFilled) {
    std::mt19937 rng(20261221);
    for (const Decoder &d : kFixed) {
        SCOPED_TRACE(d.name);
        for (int i = 0; i < 2000; ++i) {
            const Payload p(rng, randomLength(rng, d.size));
            Bytes padded(d.size, 0);
            for (size_t k = 0; k < d.size && k < p.size; ++k)
                padded[k] = p.bytes[k];
            ASSERT_EQ(d.run(padded.data(), padded.size()), d.run(p.data(), p.size))
                << "length " << p.size;
        }
        EXPECT_EQ(d.run(nullptr, 0), d.run(Bytes(d.size, 0).data(), d.size));
    }
}

TEST(CtrlTruncation, EventListReadsOnlyWholeRecordsInsideThePayload) {
    std::mt19937 rng(7);
    for (int i = 0; i < 4000; ++i) {
        const size_t n = rng() % 2 ? rng() % 64 : rng() % (kMaxPayload + 1);
        const Payload p(rng, n);
        const auto r = SMsgAVIoctrlListEventResp_ZEB::decode(p.data(), p.size);
        const size_t whole = n < 4 ? 0 : (n - 4) / 8;
        const size_t count = n > 0 ? p.bytes[0] : 0;
        ASSERT_EQ(std::min(count, whole), r.events.size()) << "length " << n;
        EXPECT_EQ(count, r.count);
        for (size_t k = 0; k < r.events.size(); ++k) {
            const uint8_t *e = p.data() + 4 + 8 * k;
            EXPECT_EQ(uint32_t(e[0] | e[1] << 8 | e[2] << 16 | uint32_t(e[3]) << 24),
                      r.events[k].start);
        }
    }
}

TEST(CtrlTruncation, WifiStringsStayInsideTheirFieldsAndThePayload) {
    std::mt19937 rng(11);
    for (int i = 0; i < 4000; ++i) {
        const size_t n = rng() % (SMsgAVIoctrlGetWifiResp_zeb::kSize + 40);
        Payload p(rng, n);
        // Mostly without zeros, so strings run to their field's or the payload's end.
        for (size_t k = 0; k < n; ++k)
            if (p.bytes[k] == 0 && rng() % 8)
                p.bytes[k] = 'x';
        const auto r = SMsgAVIoctrlGetWifiResp_zeb::decode(p.data(), p.size);
        const size_t ipAt = SMsgAVIoctrlGetWifiResp_zeb::kIpOffset;
        const size_t macAt = SMsgAVIoctrlGetWifiResp_zeb::kMacOffset;
        ASSERT_LE(r.ssid.size(), std::min(n, ipAt));
        ASSERT_LE(r.ip.size(), n > ipAt ? std::min(n, macAt) - ipAt : 0);
        ASSERT_LE(r.mac.size(), n > macAt ? n - macAt : 0);
        EXPECT_EQ(
            0,
            std::string(reinterpret_cast<const char *>(p.data()), r.ssid.size()).compare(r.ssid));
    }
}

} // namespace
