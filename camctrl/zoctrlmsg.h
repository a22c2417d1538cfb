#pragma once
// Camera control messages: the message types and their payload records.
//
// Every record is encoded field by field, little-endian. Decoding never reads
// past the payload it is given:
//  - `decode(data, size)` copies at most the record's size into a zeroed image,
//    so fields beyond the payload read as zero (strings as empty);
//  - `decodeAtLeast(data, size, need, &out)` (RecordCodec) refuses a payload shorter than
//    `need` bytes (use the record's k...End constants for the field a handler
//    needs) and otherwise decodes as above.
// Types below 0x100 belong to the AV library and are defined in its header.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace zoctrl {

using Bytes = std::vector<uint8_t>;

// Largest payload of one control message.
constexpr size_t kMaxPayload = 1020;

// Message types.
constexpr uint32_t IOTYPE_USER_IPCAM_START = 0x01FF;
constexpr uint32_t IOTYPE_USER_IPCAM_STOP = 0x02FF;
constexpr uint32_t IOTYPE_USER_IPCAM_AUDIOSTART = 0x0300;
constexpr uint32_t IOTYPE_USER_IPCAM_AUDIOSTOP = 0x0301;
constexpr uint32_t IOTYPE_USER_IPCAM_PLAYRECORD_REQ = 0x031A;
constexpr uint32_t IOTYPE_USER_IPCAM_PLAYRECORD_RESP = 0x031B;
constexpr uint32_t IOTYPE_USER_IPCAM_GETQUALITY_REQ = 0x0322;
constexpr uint32_t IOTYPE_USER_IPCAM_GETQUALITY_RESP = 0x0323;
constexpr uint32_t IOTYPE_USER_IPCAM_DEVICEINFO_REQ = 0x0330;
constexpr uint32_t IOTYPE_USER_IPCAM_DEVICEINFO_RESP = 0x0331;
constexpr uint32_t IOTYPE_USER_IPCAM_GETWIFI_REQ = 0x0344;
constexpr uint32_t IOTYPE_USER_IPCAM_GETWIFI_RESP_ZEB = 0x0345;
constexpr uint32_t IOTYPE_USER_IPCAM_FORMATEXTSTORAGE_REQ = 0x0380;
constexpr uint32_t IOTYPE_USER_IPCAM_FORMATEXTSTORAGE_RESP = 0x0381;
constexpr uint32_t IOTYPE_USER_IPCAM_GETTIMEOFFSET_REQ = 0x03A0;
constexpr uint32_t IOTYPE_USER_IPCAM_GETTIMEOFFSET_RESP = 0x03A1;
constexpr uint32_t IOTYPE_USER_IPCAM_LISTEVENT_REQ_ZEB = 0x0660;
constexpr uint32_t IOTYPE_USER_IPCAM_LISTEVENT_RESP_ZEB = 0x0661;
constexpr uint32_t IOTYPE_USER_IPCAM_GETDEVICETYPE_REQ = 0x0680;
constexpr uint32_t IOTYPE_USER_IPCAM_GETDEVICETYPE_RESP = 0x0681;
constexpr uint32_t IOTYPE_USER_IPCAM_KEEPALIVE = 0x0803;
constexpr uint32_t IOTYPE_USER_IPCAM_PTZ_COMMAND = 0x1001;

// Printable name of a type ("IOTYPE_USER_IPCAM_START"), or nullptr.
const char *ioTypeName(uint32_t type);

// Play-record commands.
constexpr uint32_t PLAYRECORD_CMD_STOP = 1;
constexpr uint32_t PLAYRECORD_CMD_END = 7;
constexpr uint32_t PLAYRECORD_CMD_START = 0x10;

// Device type meaning a camera with pan and tilt.
constexpr uint32_t DEVICETYPE_PTZ = 1;

// The request payloads that are all zero (8 bytes from most senders, 4 from some).
Bytes zeroPayload(size_t size = 8);

// decodeAtLeast for a record T with a zero-filling T::decode: false (and *out
// untouched) when the payload is shorter than `need` bytes.
template <class T> struct RecordCodec {
    static bool decodeAtLeast(const uint8_t *data, size_t size, size_t need, T *out) {
        if (!out || size < need || (need > 0 && !data))
            return false;
        *out = T::decode(data, size);
        return true;
    }
};

// Calendar time in the camera's terms.
struct STimeDay {
    static constexpr size_t kSize = 8;
    uint16_t year = 0;
    uint8_t month = 0;  // 1..12
    uint8_t day = 0;    // 1..31
    uint8_t wday = 0;   // 1 Monday .. 7 Sunday
    uint8_t hour = 0;   // 0..23
    uint8_t minute = 0; // 0..59
    uint8_t second = 0; // 0..59

    // From a broken-down time (tm_wday 0 is Sunday, which becomes 7).
    static STimeDay fromTm(const std::tm &t);
    // Back to a broken-down time (tm_isdst -1, tm_wday/tm_yday as stored or 0).
    std::tm toTm() const;

    void write(uint8_t *out) const;
    static STimeDay read(const uint8_t *in);
    Bytes encode() const;
    static STimeDay decode(const uint8_t *data, size_t size);
};

// {u32 channel, 4 reserved}: stream start/stop and audio start/stop requests
// (channel 0); the storage format request (storage index 0).
struct SMsgAVIoctrlChannelReq {
    static constexpr size_t kSize = 8;
    uint32_t channel = 0;

    Bytes encode() const;
    static SMsgAVIoctrlChannelReq decode(const uint8_t *data, size_t size);
};

struct SMsgAVIoctrlPlayRecordReq : RecordCodec<SMsgAVIoctrlPlayRecordReq> {
    static constexpr size_t kSize = 24;
    uint32_t channel = 0; // 1 in a start request, 0 in a stop request
    uint32_t command = 0; // PLAYRECORD_CMD_START or PLAYRECORD_CMD_STOP
    uint32_t param = 0;
    STimeDay time; // start: time to play from; stop: zero

    static SMsgAVIoctrlPlayRecordReq start(const STimeDay &from);
    static SMsgAVIoctrlPlayRecordReq stop();

    Bytes encode() const;
    static SMsgAVIoctrlPlayRecordReq decode(const uint8_t *data, size_t size);
};

struct SMsgAVIoctrlPlayRecordResp : RecordCodec<SMsgAVIoctrlPlayRecordResp> {
    static constexpr size_t kSize = 8;
    uint32_t command = 0; // START answer, STOP confirmed, or END of the recording
    int32_t result = 0;   // START: session channel of the playback (>= 0) or a failure

    Bytes encode() const;
    static SMsgAVIoctrlPlayRecordResp decode(const uint8_t *data, size_t size);
};

struct SMsgAVIoctrlGetQualityResp : RecordCodec<SMsgAVIoctrlGetQualityResp> {
    static constexpr size_t kSize = 8;
    static constexpr size_t kQualityEnd = 5;
    uint8_t quality = 0; // offset 4

    Bytes encode() const;
    static SMsgAVIoctrlGetQualityResp decode(const uint8_t *data, size_t size);
};

struct SMsgAVIoctrlDeviceInfoResp : RecordCodec<SMsgAVIoctrlDeviceInfoResp> {
    static constexpr size_t kSize = 48;
    static constexpr size_t kModelSize = 16;
    static constexpr size_t kVersionEnd = 36;
    static constexpr size_t kTotalEnd = 44;
    std::string model;    // offset 0, at most 15 bytes
    uint32_t version = 0; // offset 32: one number per byte, highest first (1.2.3.4)
    uint32_t total = 0;   // offset 40: SD-card size in MB, 0 without a card
    uint32_t free = 0;    // offset 44: free SD-card space in MB

    static uint32_t makeVersion(uint8_t a, uint8_t b, uint8_t c, uint8_t d);

    Bytes encode() const;
    static SMsgAVIoctrlDeviceInfoResp decode(const uint8_t *data, size_t size);
};

// Strings at fixed offsets; the MAC runs to the end of the payload.
struct SMsgAVIoctrlGetWifiResp_zeb {
    static constexpr size_t kIpOffset = 68;
    static constexpr size_t kMacOffset = 84;
    static constexpr size_t kMacSize = 20; // what encode writes
    static constexpr size_t kSize = kMacOffset + kMacSize;
    std::string ssid;
    std::string ip;
    std::string mac;

    Bytes encode() const;
    static SMsgAVIoctrlGetWifiResp_zeb decode(const uint8_t *data, size_t size);
};

struct SMsgAVIoctrlFormatExtStorageResp : RecordCodec<SMsgAVIoctrlFormatExtStorageResp> {
    static constexpr size_t kSize = 8;
    static constexpr size_t kResultEnd = 5;
    uint32_t storage = 0; // offset 0 (not read by the program)
    uint8_t result = 0;   // offset 4: 0 for success

    Bytes encode() const;
    static SMsgAVIoctrlFormatExtStorageResp decode(const uint8_t *data, size_t size);
};

struct SMsgAVIoctrlTimeOffsetResp : RecordCodec<SMsgAVIoctrlTimeOffsetResp> {
    static constexpr size_t kSize = 12;
    int32_t offset = 0; // offset 8: camera clock offset in minutes

    Bytes encode() const;
    static SMsgAVIoctrlTimeOffsetResp decode(const uint8_t *data, size_t size);
};

struct SMsgAVIoctrlListEventReq_ZEB : RecordCodec<SMsgAVIoctrlListEventReq_ZEB> {
    static constexpr size_t kSize = 24;
    static constexpr uint8_t kEventTypeAll = 0x11;
    uint32_t channel = 0;
    STimeDay startTime;
    STimeDay endTime;
    uint8_t eventType = kEventTypeAll;
    uint8_t status = 1;

    Bytes encode() const;
    static SMsgAVIoctrlListEventReq_ZEB decode(const uint8_t *data, size_t size);
};

struct SAvEvent_ZEB {
    static constexpr size_t kSize = 8;
    uint32_t start = 0; // seconds since 1970-01-01 00:00 UTC
    uint32_t num = 0;   // one-minute recordings from start
};

bool operator==(const SAvEvent_ZEB &a, const SAvEvent_ZEB &b);

struct SMsgAVIoctrlListEventResp_ZEB {
    static constexpr size_t kHeadSize = 4;
    // As many events as fit in one message: (1020 - 4) / 8.
    static constexpr size_t kMaxEvents = (kMaxPayload - kHeadSize) / SAvEvent_ZEB::kSize;
    uint8_t count = 0; // as sent; may claim more events than the payload holds
    uint8_t misscard = 0;
    std::vector<SAvEvent_ZEB> events; // only those lying wholly inside the payload

    // count := events.size(); more than kMaxEvents are cut.
    static SMsgAVIoctrlListEventResp_ZEB of(std::vector<SAvEvent_ZEB> events, uint8_t misscard = 0);

    // Writes `count` as stored and at most kMaxEvents events.
    Bytes encode() const;
    static SMsgAVIoctrlListEventResp_ZEB decode(const uint8_t *data, size_t size);
};

struct SMsgAVIoctrlGetDeviceTypeResp : RecordCodec<SMsgAVIoctrlGetDeviceTypeResp> {
    static constexpr size_t kSize = 4;
    uint32_t deviceType = 0; // DEVICETYPE_PTZ: pan and tilt

    Bytes encode() const;
    static SMsgAVIoctrlGetDeviceTypeResp decode(const uint8_t *data, size_t size);
};

struct SMsgAVIoctrlPtzCmd : RecordCodec<SMsgAVIoctrlPtzCmd> {
    static constexpr size_t kSize = 8;
    uint8_t control = 0; // offset 0: pan-tilt command code
    uint8_t speed = 1;   // offset 1
    uint8_t channel = 0; // offset 5: low byte of the AV channel index

    Bytes encode() const;
    static SMsgAVIoctrlPtzCmd decode(const uint8_t *data, size_t size);
};

bool operator==(const STimeDay &a, const STimeDay &b);

} // namespace zoctrl
