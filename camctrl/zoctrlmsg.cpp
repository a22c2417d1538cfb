/*
 * Converts camera control records to and from their little-endian payload bytes. An encode starts
 * from a zeroed buffer and writes its fields at fixed offsets, so reserved bytes go out as zero.
 * Fixed-size decodes first copy the payload into an Image and read from that, while the Wi-Fi and
 * event-list decodes read the variable part from the payload itself and do their own bounds
 * checks. STimeDay is embedded in other records through its raw write and read. The offsets are
 * repeated in encode and decode, so a layout change must be made in both.
 */
#include "zoctrlmsg.h"

#include "zobytes.h"

#include <cstring>

namespace zoctrl {

using namespace bytes;

namespace {

// A zeroed image of N bytes holding at most the first N payload bytes.
template <size_t N> struct Image {
    uint8_t b[N] = {};
    Image(const uint8_t *data, size_t size) {
        // Skips the copy for a null or empty payload. With N = 8, a 4-byte payload leaves bytes 4
        // to 7 zero and a 100-byte one is cut to its first 8.
        if (data && size)
            std::memcpy(b, data, size < N ? size : N);
    }
};

struct TypeName {
    uint32_t type;
    const char *name;
};

// Builds number and text from the same identifier, so the name can't drift from the constant.
#define ZO_TYPE(t)                                                                                 \
    { t, #t }
// A new message type must be added here too, or ioTypeName returns nullptr for it.
const TypeName kTypeNames[] = {
    ZO_TYPE(IOTYPE_USER_IPCAM_START),
    ZO_TYPE(IOTYPE_USER_IPCAM_STOP),
    ZO_TYPE(IOTYPE_USER_IPCAM_AUDIOSTART),
    ZO_TYPE(IOTYPE_USER_IPCAM_AUDIOSTOP),
    ZO_TYPE(IOTYPE_USER_IPCAM_PLAYRECORD_REQ),
    ZO_TYPE(IOTYPE_USER_IPCAM_PLAYRECORD_RESP),
    ZO_TYPE(IOTYPE_USER_IPCAM_GETQUALITY_REQ),
    ZO_TYPE(IOTYPE_USER_IPCAM_GETQUALITY_RESP),
    ZO_TYPE(IOTYPE_USER_IPCAM_DEVICEINFO_REQ),
    ZO_TYPE(IOTYPE_USER_IPCAM_DEVICEINFO_RESP),
    ZO_TYPE(IOTYPE_USER_IPCAM_GETWIFI_REQ),
    ZO_TYPE(IOTYPE_USER_IPCAM_GETWIFI_RESP_ZEB),
    ZO_TYPE(IOTYPE_USER_IPCAM_FORMATEXTSTORAGE_REQ),
    ZO_TYPE(IOTYPE_USER_IPCAM_FORMATEXTSTORAGE_RESP),
    ZO_TYPE(IOTYPE_USER_IPCAM_GETTIMEOFFSET_REQ),
    ZO_TYPE(IOTYPE_USER_IPCAM_GETTIMEOFFSET_RESP),
    ZO_TYPE(IOTYPE_USER_IPCAM_LISTEVENT_REQ_ZEB),
    ZO_TYPE(IOTYPE_USER_IPCAM_LISTEVENT_RESP_ZEB),
    ZO_TYPE(IOTYPE_USER_IPCAM_GETDEVICETYPE_REQ),
    ZO_TYPE(IOTYPE_USER_IPCAM_GETDEVICETYPE_RESP),
    ZO_TYPE(IOTYPE_USER_IPCAM_KEEPALIVE),
    ZO_TYPE(IOTYPE_USER_IPCAM_PTZ_COMMAND),
};
#undef ZO_TYPE

} // namespace

// Linear search of the table. Callers must handle nullptr before printing; a found name is a
// string literal and stays valid.
const char *ioTypeName(uint32_t type) {
    for (const TypeName &t : kTypeNames)
        if (t.type == type)
            return t.name;
    return nullptr;
}

// Caps the length at kMaxPayload: 4 gives four zero bytes, 2000 gives 1020.
Bytes zeroPayload(size_t size) {
    return Bytes(size < kMaxPayload ? size : kMaxPayload, 0);
}

// ---- STimeDay

STimeDay STimeDay::fromTm(const std::tm &t) {
    STimeDay d;
    // std::tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 0 become 2024
    // and 1.
    d.year = static_cast<uint16_t>(t.tm_year + 1900);
    d.month = static_cast<uint8_t>(t.tm_mon + 1);
    d.day = static_cast<uint8_t>(t.tm_mday);
    d.wday = static_cast<uint8_t>(t.tm_wday == 0 ? 7 : t.tm_wday);
    d.hour = static_cast<uint8_t>(t.tm_hour);
    d.minute = static_cast<uint8_t>(t.tm_min);
    d.second = static_cast<uint8_t>(t.tm_sec);
    return d;
}

std::tm STimeDay::toTm() const {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    // Undoes the Sunday mapping of fromTm: 7 becomes 0, and 1 to 6 stay as they are.
    t.tm_wday = wday % 7;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // Lets mktime work out whether daylight saving time applies.
    t.tm_isdst = -1;
    return t;
}

// Writes exactly kSize bytes without a size check, so the caller must provide 8 bytes at out. The
// order must match read.
void STimeDay::write(uint8_t *out) const {
    putU16(out, 0, year);
    putU8(out, 2, month);
    putU8(out, 3, day);
    putU8(out, 4, wday);
    putU8(out, 5, hour);
    putU8(out, 6, minute);
    putU8(out, 7, second);
}

// Needs 8 readable bytes at in; callers pass a pointer into a zeroed Image large enough for that.
STimeDay STimeDay::read(const uint8_t *in) {
    STimeDay d;
    d.year = getU16(in, 0);
    d.month = in[2];
    d.day = in[3];
    d.wday = in[4];
    d.hour = in[5];
    d.minute = in[6];
    d.second = in[7];
    return d;
}

Bytes STimeDay::encode() const {
    Bytes v(kSize);
    write(v.data());
    return v;
}

STimeDay STimeDay::decode(const uint8_t *data, size_t size) {
    // The temporary Image lives until the end of this statement, and read returns a copy, so no
    // pointer outlives it.
    return read(Image<kSize>(data, size).b);
}

// Compares the weekday too, so equal dates with different stored weekdays are not equal.
bool operator==(const STimeDay &a, const STimeDay &b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.wday == b.wday &&
           a.hour == b.hour && a.minute == b.minute && a.second == b.second;
}

// ---- channel request

Bytes SMsgAVIoctrlChannelReq::encode() const {
    Bytes v(kSize, 0);
    putU32(v.data(), 0, channel);
    return v;
}

SMsgAVIoctrlChannelReq SMsgAVIoctrlChannelReq::decode(const uint8_t *data, size_t size) {
    SMsgAVIoctrlChannelReq r;
    // Needs only the first 4 bytes, so the short 4-byte form of the request decodes to the same
    // channel.
    r.channel = getU32(Image<kSize>(data, size).b, 0);
    return r;
}

// ---- play record

SMsgAVIoctrlPlayRecordReq SMsgAVIoctrlPlayRecordReq::start(const STimeDay &from) {
    SMsgAVIoctrlPlayRecordReq r;
    r.channel = 1;
    r.command = PLAYRECORD_CMD_START;
    r.time = from;
    return r;
}

SMsgAVIoctrlPlayRecordReq SMsgAVIoctrlPlayRecordReq::stop() {
    SMsgAVIoctrlPlayRecordReq r;
    // Channel, param and time keep their zero defaults, as a stop request expects.
    r.command = PLAYRECORD_CMD_STOP;
    return r;
}

Bytes SMsgAVIoctrlPlayRecordReq::encode() const {
    Bytes v(kSize, 0);
    putU32(v.data(), 0, channel);
    putU32(v.data(), 4, command);
    putU32(v.data(), 8, param);
    // The time fills bytes 12 to 19; bytes 20 to 23 stay zero.
    time.write(v.data() + 12);
    return v;
}

SMsgAVIoctrlPlayRecordReq SMsgAVIoctrlPlayRecordReq::decode(const uint8_t *data, size_t size) {
    Image<kSize> img(data, size);
    SMsgAVIoctrlPlayRecordReq r;
    r.channel = getU32(img.b, 0);
    r.command = getU32(img.b, 4);
    r.param = getU32(img.b, 8);
    r.time = STimeDay::read(img.b + 12);
    return r;
}

Bytes SMsgAVIoctrlPlayRecordResp::encode() const {
    Bytes v(kSize, 0);
    putU32(v.data(), 0, command);
    // Signed, so a failure such as -1 travels as four 0xFF bytes and getI32 restores it.
    putI32(v.data(), 4, result);
    return v;
}

SMsgAVIoctrlPlayRecordResp SMsgAVIoctrlPlayRecordResp::decode(const uint8_t *data, size_t size) {
    Image<kSize> img(data, size);
    SMsgAVIoctrlPlayRecordResp r;
    r.command = getU32(img.b, 0);
    r.result = getI32(img.b, 4);
    return r;
}

// ---- quality

Bytes SMsgAVIoctrlGetQualityResp::encode() const {
    Bytes v(kSize, 0);
    putU8(v.data(), 4, quality);
    return v;
}

SMsgAVIoctrlGetQualityResp SMsgAVIoctrlGetQualityResp::decode(const uint8_t *data, size_t size) {
    SMsgAVIoctrlGetQualityResp r;
    // A payload under 5 bytes gives quality 0. To tell that from a real 0, call decodeAtLeast with
    // kQualityEnd.
    r.quality = Image<kSize>(data, size).b[4];
    return r;
}

// ---- device information

uint32_t SMsgAVIoctrlDeviceInfoResp::makeVersion(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | d;
}

Bytes SMsgAVIoctrlDeviceInfoResp::encode() const {
    Bytes v(kSize, 0);
    putString(v.data(), 0, kModelSize, model);
    putU32(v.data(), 32, version);
    putU32(v.data(), 40, total);
    putU32(v.data(), 44, free);
    return v;
}

SMsgAVIoctrlDeviceInfoResp SMsgAVIoctrlDeviceInfoResp::decode(const uint8_t *data, size_t size) {
    Image<kSize> img(data, size);
    SMsgAVIoctrlDeviceInfoResp r;
    // A model that fills all 16 bytes without a terminator is read whole, one byte more than
    // encode would write.
    r.model = getString(img.b, kSize, 0, kModelSize);
    r.version = getU32(img.b, 32);
    r.total = getU32(img.b, 40);
    r.free = getU32(img.b, 44);
    return r;
}

// ---- Wi-Fi

Bytes SMsgAVIoctrlGetWifiResp_zeb::encode() const {
    Bytes v(kSize, 0);
    // putString keeps one byte for the terminator, so the ssid is cut to 67 bytes, the ip to 15
    // and the mac to 19.
    putString(v.data(), 0, kIpOffset, ssid);
    putString(v.data(), kIpOffset, kMacOffset - kIpOffset, ip);
    putString(v.data(), kMacOffset, kMacSize, mac);
    return v;
}

SMsgAVIoctrlGetWifiResp_zeb SMsgAVIoctrlGetWifiResp_zeb::decode(const uint8_t *data, size_t size) {
    SMsgAVIoctrlGetWifiResp_zeb r;
    // This decode reads the payload directly, so it needs its own null check.
    if (!data)
        return r;
    if (size > kMaxPayload)
        size = kMaxPayload;
    r.ssid = getString(data, size, 0, kIpOffset);
    r.ip = getString(data, size, kIpOffset, kMacOffset);
    // Ends at the payload size, not at kMacSize, so a longer text is accepted. A payload of 84
    // bytes or fewer gives an empty mac.
    r.mac = getString(data, size, kMacOffset, size);
    return r;
}

// ---- storage format

Bytes SMsgAVIoctrlFormatExtStorageResp::encode() const {
    Bytes v(kSize, 0);
    putU32(v.data(), 0, storage);
    putU8(v.data(), 4, result);
    return v;
}

SMsgAVIoctrlFormatExtStorageResp SMsgAVIoctrlFormatExtStorageResp::decode(const uint8_t *data,
                                                                          size_t size) {
    Image<kSize> img(data, size);
    SMsgAVIoctrlFormatExtStorageResp r;
    r.storage = getU32(img.b, 0);
    // Zero means success, and a missing byte also reads as zero. A handler must use decodeAtLeast
    // with kResultEnd to rule out a short answer.
    r.result = img.b[4];
    return r;
}

// ---- time offset

Bytes SMsgAVIoctrlTimeOffsetResp::encode() const {
    Bytes v(kSize, 0);
    // Bytes 0 to 7 stay zero. The offset is signed, so -300 minutes survives the round trip.
    putI32(v.data(), 8, offset);
    return v;
}

SMsgAVIoctrlTimeOffsetResp SMsgAVIoctrlTimeOffsetResp::decode(const uint8_t *data, size_t size) {
    SMsgAVIoctrlTimeOffsetResp r;
    r.offset = getI32(Image<kSize>(data, size).b, 8);
    return r;
}

// ---- event list

Bytes SMsgAVIoctrlListEventReq_ZEB::encode() const {
    Bytes v(kSize, 0);
    putU32(v.data(), 0, channel);
    startTime.write(v.data() + 4);
    endTime.write(v.data() + 12);
    putU8(v.data(), 20, eventType);
    putU8(v.data(), 21, status);
    return v;
}

SMsgAVIoctrlListEventReq_ZEB SMsgAVIoctrlListEventReq_ZEB::decode(const uint8_t *data,
                                                                  size_t size) {
    Image<kSize> img(data, size);
    SMsgAVIoctrlListEventReq_ZEB r;
    r.channel = getU32(img.b, 0);
    r.startTime = STimeDay::read(img.b + 4);
    r.endTime = STimeDay::read(img.b + 12);
    // The defaults of eventType and status don't survive decoding: in a payload too short to hold
    // them, both become 0.
    r.eventType = img.b[20];
    r.status = img.b[21];
    return r;
}

bool operator==(const SAvEvent_ZEB &a, const SAvEvent_ZEB &b) {
    return a.start == b.start && a.num == b.num;
}

SMsgAVIoctrlListEventResp_ZEB SMsgAVIoctrlListEventResp_ZEB::of(std::vector<SAvEvent_ZEB> events,
                                                                uint8_t misscard) {
    SMsgAVIoctrlListEventResp_ZEB r;
    // At most 127 events remain, which also keeps the count within a uint8_t. The vector was
    // passed by value, so the caller's list isn't cut.
    if (events.size() > kMaxEvents)
        events.resize(kMaxEvents);
    // The size must be taken before the vector is moved from.
    r.count = static_cast<uint8_t>(events.size());
    r.misscard = misscard;
    r.events = std::move(events);
    return r;
}

Bytes SMsgAVIoctrlListEventResp_ZEB::encode() const {
    // Limited again because events is a public member and may be filled without of(). 127 events
    // give 4 + 127 * 8 = 1020 bytes, exactly kMaxPayload.
    size_t n = events.size() < kMaxEvents ? events.size() : kMaxEvents;
    Bytes v(kHeadSize + n * SAvEvent_ZEB::kSize, 0);
    putU8(v.data(), 0, count);
    putU8(v.data(), 1, misscard);
    for (size_t i = 0; i < n; ++i) {
        putU32(v.data(), kHeadSize + i * SAvEvent_ZEB::kSize, events[i].start);
        putU32(v.data(), kHeadSize + i * SAvEvent_ZEB::kSize + 4, events[i].num);
    }
    return v;
}

SMsgAVIoctrlListEventResp_ZEB SMsgAVIoctrlListEventResp_ZEB::decode(const uint8_t *data,
                                                                    size_t size) {
    SMsgAVIoctrlListEventResp_ZEB r;
    if (!data)
        return r;
    Image<kHeadSize> head(data, size);
    r.count = head.b[0];
    r.misscard = head.b[1];
    // The test for a short head comes first, since size - kHeadSize is unsigned and would wrap to
    // a huge number.
    size_t whole = size < kHeadSize ? 0 : (size - kHeadSize) / SAvEvent_ZEB::kSize;
    // Takes the smaller of the claimed and the present events. A count of 5 in a 30-byte payload
    // gives (30 - 4) / 8 = 3 events; the 2 spare bytes are ignored and count stays 5.
    size_t n = r.count < whole ? r.count : whole;
    r.events.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t *p = data + kHeadSize + i * SAvEvent_ZEB::kSize;
        r.events.push_back({getU32(p, 0), getU32(p, 4)});
    }
    return r;
}

// ---- device type

Bytes SMsgAVIoctrlGetDeviceTypeResp::encode() const {
    Bytes v(kSize, 0);
    putU32(v.data(), 0, deviceType);
    return v;
}

SMsgAVIoctrlGetDeviceTypeResp SMsgAVIoctrlGetDeviceTypeResp::decode(const uint8_t *data,
                                                                    size_t size) {
    SMsgAVIoctrlGetDeviceTypeResp r;
    // An empty payload gives type 0, which is not DEVICETYPE_PTZ.
    r.deviceType = getU32(Image<kSize>(data, size).b, 0);
    return r;
}

// ---- pan and tilt

Bytes SMsgAVIoctrlPtzCmd::encode() const {
    Bytes v(kSize, 0);
    putU8(v.data(), 0, control);
    putU8(v.data(), 1, speed);
    // The channel sits at byte 5; bytes 2 to 4 and 6 to 7 stay zero.
    putU8(v.data(), 5, channel);
    return v;
}

SMsgAVIoctrlPtzCmd SMsgAVIoctrlPtzCmd::decode(const uint8_t *data, size_t size) {
    Image<kSize> img(data, size);
    SMsgAVIoctrlPtzCmd r;
    r.control = img.b[0];
    // A payload without this byte gives speed 0, not the struct's default of 1.
    r.speed = img.b[1];
    r.channel = img.b[5];
    return r;
}

} // namespace zoctrl
