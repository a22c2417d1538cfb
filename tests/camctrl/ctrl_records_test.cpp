/*
 * Pins the byte layout of the camera control messages by comparing encoded records with
 * hand-written hex images and decoding them back. Integers are little-endian. Two ways of reading
 * are covered: decode takes a payload of any length and reads missing bytes as zero or empty,
 * while decodeAtLeast refuses one shorter than the size its caller needs. The Wi-Fi reply and the
 * event list get tests of their own, because their content depends on where the payload ends.
 */
#include "hexbytes.h"
#include "zoctrlmsg.h"

#include <gtest/gtest.h>

using namespace zoctrl;

namespace {

// The fields all differ, so two swapped ones would show in the image e3 07 05 01 03 02 1e 3b.
STimeDay sampleTime() {
    STimeDay t;
    t.year = 2019; // e3 07
    t.month = 5;
    t.day = 1;
    t.wday = 3;
    t.hour = 2;
    t.minute = 30;
    t.second = 59;
    return t;
}

} // namespace

TEST(CtrlTypes, ValuesAndNames) {
    // The literal numbers stand beside the constants so that a changed constant fails here. The
    // wire values are shared with the cameras and can't move on one side alone.
    struct Case {
        uint32_t type;
        uint32_t value;
        const char *name;
    } cases[] = {
        {IOTYPE_USER_IPCAM_START, 0x01FF, "IOTYPE_USER_IPCAM_START"},
        {IOTYPE_USER_IPCAM_PLAYRECORD_RESP, 0x031B, "IOTYPE_USER_IPCAM_PLAYRECORD_RESP"},
        {IOTYPE_USER_IPCAM_GETWIFI_RESP_ZEB, 0x0345, "IOTYPE_USER_IPCAM_GETWIFI_RESP_ZEB"},
        {IOTYPE_USER_IPCAM_LISTEVENT_RESP_ZEB, 0x0661, "IOTYPE_USER_IPCAM_LISTEVENT_RESP_ZEB"},
        {IOTYPE_USER_IPCAM_KEEPALIVE, 0x0803, "IOTYPE_USER_IPCAM_KEEPALIVE"},
        {IOTYPE_USER_IPCAM_PTZ_COMMAND, 0x1001, "IOTYPE_USER_IPCAM_PTZ_COMMAND"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.type, c.value);
        EXPECT_STREQ(ioTypeName(c.type), c.name);
    }
    // An unknown type has no name, so a caller must check for null before printing it.
    EXPECT_EQ(ioTypeName(0x00FF), nullptr); // the AV library's own
    EXPECT_EQ(ioTypeName(0x9999), nullptr);
    EXPECT_EQ(zeroPayload(4), Bytes(4, 0));
    EXPECT_EQ(zeroPayload().size(), 8u);
}

// std::tm counts years from 1900, months from 0 and Sunday as 0. The record holds the full year,
// months from 1 and Sunday as 7, so both conversions have to shift: 119 and 2019, 4 and 5, 0 and
// 7.
TEST(CtrlTimeDay, BrokenDownTimeAndWire) {
    std::tm t{};
    t.tm_year = 2019 - 1900;
    t.tm_mon = 4;
    t.tm_mday = 5;
    t.tm_wday = 0; // Sunday
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 1;
    STimeDay d = STimeDay::fromTm(t);
    EXPECT_EQ(d.wday, 7);
    EXPECT_EQ(toHex(d.encode()), "e3 07 05 05 07 17 3b 01");
    EXPECT_EQ(STimeDay::decode(d.encode().data(), 8), d);
    std::tm back = d.toTm();
    EXPECT_EQ(back.tm_wday, 0);
    EXPECT_EQ(back.tm_mon, 4);
    EXPECT_EQ(back.tm_year, 119);
    // A short time: the missing tail reads as zero.
    STimeDay s = STimeDay::decode(d.encode().data(), 3);
    // Three bytes hold the year (e3 07) and the month (05); the day would be the fourth.
    EXPECT_EQ(s.year, 2019);
    EXPECT_EQ(s.month, 5);
    EXPECT_EQ(s.day, 0);
}

// Every fixed-size record against its wire image, both ways.
TEST(CtrlRecords, EncodeAndDecodeAgainstWireImages) {
    SMsgAVIoctrlChannelReq ch;
    // Four different bytes make a wrong byte order visible.
    ch.channel = 0x01020304;
    EXPECT_EQ(toHex(ch.encode()), "04 03 02 01 00 00 00 00");
    EXPECT_EQ(SMsgAVIoctrlChannelReq::decode(ch.encode().data(), 8).channel, 0x01020304u);

    // The channel is at 0, the command at 4 and the time at 12, with zero bytes around the time up
    // to 24. start fills in channel 1, while the stop request below carries channel 0 and an
    // all-zero time.
    auto start = SMsgAVIoctrlPlayRecordReq::start(sampleTime());
    EXPECT_EQ(toHex(start.encode()), "01 00 00 00 10 00 00 00 00 00 00 00 "
                                     "e3 07 05 01 03 02 1e 3b 00 00 00 00");
    auto back = SMsgAVIoctrlPlayRecordReq::decode(start.encode().data(), 24);
    EXPECT_EQ(back.channel, 1u);
    EXPECT_EQ(back.command, PLAYRECORD_CMD_START);
    EXPECT_EQ(back.time, sampleTime());
    EXPECT_EQ(toHex(SMsgAVIoctrlPlayRecordReq::stop().encode()),
              "00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");

    SMsgAVIoctrlPlayRecordResp resp;
    resp.command = PLAYRECORD_CMD_START;
    // The result is signed: -1 goes out as ff ff ff ff and must come back as -1, not as a large
    // positive number.
    resp.result = -1;
    EXPECT_EQ(toHex(resp.encode()), "10 00 00 00 ff ff ff ff");
    auto r2 = SMsgAVIoctrlPlayRecordResp::decode(resp.encode().data(), 8);
    EXPECT_EQ(r2.command, 0x10u);
    EXPECT_EQ(r2.result, -1);

    SMsgAVIoctrlGetQualityResp q;
    // The quality is one byte at offset 4, after the channel; the three bytes behind it are
    // padding.
    q.quality = 3;
    EXPECT_EQ(toHex(q.encode()), "00 00 00 00 03 00 00 00");
    EXPECT_EQ(SMsgAVIoctrlGetQualityResp::decode(q.encode().data(), 8).quality, 3);

    SMsgAVIoctrlFormatExtStorageResp f;
    // A value above 127 shows that the byte is read as unsigned: it must come back as 254, not -2.
    f.result = 0xFE;
    EXPECT_EQ(toHex(f.encode()), "00 00 00 00 fe 00 00 00");
    EXPECT_EQ(SMsgAVIoctrlFormatExtStorageResp::decode(f.encode().data(), 8).result, 0xFE);

    SMsgAVIoctrlTimeOffsetResp o;
    // Negative offsets travel as two's complement, so -60 becomes c4 ff ff ff at offset 8.
    o.offset = -60;
    EXPECT_EQ(toHex(o.encode()), "00 00 00 00 00 00 00 00 c4 ff ff ff");
    EXPECT_EQ(SMsgAVIoctrlTimeOffsetResp::decode(o.encode().data(), 12).offset, -60);

    SMsgAVIoctrlListEventReq_ZEB le;
    le.startTime = sampleTime();
    le.endTime = sampleTime();
    // The two times differ in the hour alone, 02 against 17 (23), which is enough to catch a start
    // and end read from the same place. Event type 0x11 at offset 20 and status 1 at 21 are the
    // record's defaults, as the test doesn't set them.
    le.endTime.hour = 23;
    EXPECT_EQ(toHex(le.encode()), "00 00 00 00 e3 07 05 01 03 02 1e 3b "
                                  "e3 07 05 01 03 17 1e 3b 11 01 00 00");
    auto le2 = SMsgAVIoctrlListEventReq_ZEB::decode(le.encode().data(), 24);
    EXPECT_EQ(le2.endTime.hour, 23);
    EXPECT_EQ(le2.eventType, 0x11);
    EXPECT_EQ(le2.status, 1);

    SMsgAVIoctrlGetDeviceTypeResp dt;
    dt.deviceType = DEVICETYPE_PTZ;
    EXPECT_EQ(toHex(dt.encode()), "01 00 00 00");
    EXPECT_EQ(SMsgAVIoctrlGetDeviceTypeResp::decode(dt.encode().data(), 4).deviceType, 1u);
}

TEST(CtrlRecords, DeviceInfoLayoutAndShortReply) {
    SMsgAVIoctrlDeviceInfoResp d;
    d.model = "QX-200";
    // The first part goes into the highest byte, giving 0x01020304, which the wire shows reversed
    // as 04 03 02 01.
    d.version = SMsgAVIoctrlDeviceInfoResp::makeVersion(1, 2, 3, 4);
    d.total = 30000;
    d.free = 1023;
    Bytes wire = d.encode();
    ASSERT_EQ(wire.size(), 48u);
    EXPECT_EQ(toHex(Bytes(wire.begin(), wire.begin() + 8)), "51 58 2d 32 30 30 00 00");
    // From offset 32 on: the version, four zero bytes, the total at 40 (30000 = 0x7530) and the
    // free space at 44 (1023 = 0x3ff).
    EXPECT_EQ(toHex(Bytes(wire.begin() + 32, wire.end())),
              "04 03 02 01 00 00 00 00 30 75 00 00 ff 03 00 00");
    auto back = SMsgAVIoctrlDeviceInfoResp::decode(wire.data(), wire.size());
    EXPECT_EQ(back.model, "QX-200");
    EXPECT_EQ(back.version, 0x01020304u);
    EXPECT_EQ(back.total, 30000u);
    EXPECT_EQ(back.free, 1023u);

    // 20 bytes: model read, the rest zero; a handler needing the version refuses it.
    auto shortInfo = SMsgAVIoctrlDeviceInfoResp::decode(wire.data(), 20);
    EXPECT_EQ(shortInfo.model, "QX-200");
    EXPECT_EQ(shortInfo.version, 0u);
    EXPECT_EQ(shortInfo.total, 0u);
    EXPECT_EQ(shortInfo.free, 0u);
    SMsgAVIoctrlDeviceInfoResp out;
    // A marker value, so that a refused read which still wrote to the output would be noticed.
    out.version = 77;
    EXPECT_FALSE(SMsgAVIoctrlDeviceInfoResp::decodeAtLeast(
        wire.data(), 20, SMsgAVIoctrlDeviceInfoResp::kVersionEnd, &out));
    EXPECT_EQ(out.version, 77u); // untouched
    // 36 bytes end exactly behind the version. That satisfies the caller's need, though the total
    // at 40 is missing and reads as zero.
    EXPECT_TRUE(SMsgAVIoctrlDeviceInfoResp::decodeAtLeast(
        wire.data(), 36, SMsgAVIoctrlDeviceInfoResp::kVersionEnd, &out));
    EXPECT_EQ(out.version, 0x01020304u);
    EXPECT_EQ(out.total, 0u);

    // A model filling all 16 bytes without a zero stops at its field.
    Bytes full(48, 0);
    // The letters run on past the model's 16 bytes, so a read that missed the field's end would
    // continue with Q.
    for (int i = 0; i < 32; ++i)
        full[i] = 'A' + (i % 26);
    EXPECT_EQ(SMsgAVIoctrlDeviceInfoResp::decode(full.data(), 48).model, "ABCDEFGHIJKLMNOP");
    // A long model is cut so a zero stays in its field.
    d.model = std::string(40, 'm');
    // Byte 15 is the last of the field: 15 characters are kept and the zero takes the sixteenth
    // place.
    EXPECT_EQ(d.encode()[15], 0);
    EXPECT_EQ(SMsgAVIoctrlDeviceInfoResp::decode(d.encode().data(), 48).model.size(), 15u);
}

// Replies too short for the field a handler needs are refused.
TEST(CtrlRecords, ShortRepliesRefusedByFieldNeed) {
    // The buffer is longer than every size passed below, so the size argument alone decides the
    // outcome. Its bytes are all ones, which tells a field that was read from one filled with
    // zero.
    Bytes b(64, 0xFF);
    SMsgAVIoctrlGetDeviceTypeResp dt;
    SMsgAVIoctrlGetQualityResp q;
    SMsgAVIoctrlPlayRecordResp pr;
    SMsgAVIoctrlTimeOffsetResp to;
    SMsgAVIoctrlFormatExtStorageResp fs;
    SMsgAVIoctrlPtzCmd ptz;
    SMsgAVIoctrlPlayRecordReq prq;
    SMsgAVIoctrlListEventReq_ZEB ler;
    // The got column is computed while the table is built, from top to bottom, so the records
    // already hold their final values when the loop starts. The size column repeats the argument
    // for the reader and isn't checked.
    struct Case {
        const char *what;
        size_t size;
        bool expected;
        bool got;
    } cases[] = {
        {"device type 3", 3, false,
         SMsgAVIoctrlGetDeviceTypeResp::decodeAtLeast(b.data(), 3, 4, &dt)},
        {"device type 4", 4, true,
         SMsgAVIoctrlGetDeviceTypeResp::decodeAtLeast(b.data(), 4, 4, &dt)},
        {"quality 4", 4, false,
         SMsgAVIoctrlGetQualityResp::decodeAtLeast(b.data(), 4,
                                                   SMsgAVIoctrlGetQualityResp::kQualityEnd, &q)},
        {"quality 5", 5, true,
         SMsgAVIoctrlGetQualityResp::decodeAtLeast(b.data(), 5,
                                                   SMsgAVIoctrlGetQualityResp::kQualityEnd, &q)},
        {"play record 4", 4, false, SMsgAVIoctrlPlayRecordResp::decodeAtLeast(b.data(), 4, 8, &pr)},
        {"time offset 11", 11, false,
         SMsgAVIoctrlTimeOffsetResp::decodeAtLeast(b.data(), 11, 12, &to)},
        {"time offset 12", 12, true,
         SMsgAVIoctrlTimeOffsetResp::decodeAtLeast(b.data(), 12, 12, &to)},
        {"format 4", 4, false,
         SMsgAVIoctrlFormatExtStorageResp::decodeAtLeast(
             b.data(), 4, SMsgAVIoctrlFormatExtStorageResp::kResultEnd, &fs)},
        {"ptz 5", 5, false, SMsgAVIoctrlPtzCmd::decodeAtLeast(b.data(), 5, 6, &ptz)},
        {"play req 23", 23, false,
         SMsgAVIoctrlPlayRecordReq::decodeAtLeast(b.data(), 23, 24, &prq)},
        {"list req 24", 24, true,
         SMsgAVIoctrlListEventReq_ZEB::decodeAtLeast(b.data(), 24, 24, &ler)},
        {"null data", 0, false, SMsgAVIoctrlGetDeviceTypeResp::decodeAtLeast(nullptr, 0, 4, &dt)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what;
    // Set by the 4-byte case. The null case runs later in the table and is refused, so it must
    // have left this value alone.
    EXPECT_EQ(dt.deviceType, 0xFFFFFFFFu);
    EXPECT_EQ(to.offset, -1);
    // A zero-filled read of a 3-byte device type keeps only those bytes.
    EXPECT_EQ(SMsgAVIoctrlGetDeviceTypeResp::decode(b.data(), 3).deviceType, 0x00FFFFFFu);
}

TEST(CtrlRecords, PanTiltLayout) {
    // Byte 0 is the control, byte 1 the speed with its default of 1, and byte 5 the channel.
    struct Case {
        uint8_t control;
        int avIndex;
        const char *wire;
    } cases[] = {
        {0, 0, "00 01 00 00 00 00 00 00"},
        {3, 5, "03 01 00 00 00 05 00 00"},
        {8, 0x1FF, "08 01 00 00 00 ff 00 00"}, // only the low byte of the index
    };
    for (const Case &c : cases) {
        SMsgAVIoctrlPtzCmd p;
        p.control = c.control;
        // The field is one byte wide: 0x1FF & 0xFF = 0xFF, so indexes 511 and 255 look the same to
        // the camera.
        p.channel = static_cast<uint8_t>(c.avIndex & 0xFF);
        EXPECT_EQ(toHex(p.encode()), c.wire);
        // Decodes the literal image rather than p's own bytes, so a mistake made alike in both
        // directions can't cancel out.
        auto back = SMsgAVIoctrlPtzCmd::decode(hexBytes(c.wire).data(), 8);
        EXPECT_EQ(back.control, c.control);
        EXPECT_EQ(back.speed, 1);
        EXPECT_EQ(back.channel, c.avIndex & 0xFF);
    }
}

TEST(CtrlRecords, WifiStringsAndMacToEndOfPayload) {
    SMsgAVIoctrlGetWifiResp_zeb w;
    w.ssid = "home-net";
    w.ip = "192.168.1.20";
    w.mac = "00:11:22:33:44:55";
    Bytes wire = w.encode();
    ASSERT_EQ(wire.size(), SMsgAVIoctrlGetWifiResp_zeb::kSize);
    EXPECT_EQ(wire[0], 'h');
    // The SSID field takes 68 bytes and the address the next 16, so the MAC begins at 84.
    EXPECT_EQ(wire[68], '1');
    EXPECT_EQ(wire[84], '0');
    auto back = SMsgAVIoctrlGetWifiResp_zeb::decode(wire.data(), wire.size());
    EXPECT_EQ(back.ssid, w.ssid);
    EXPECT_EQ(back.ip, w.ip);
    EXPECT_EQ(back.mac, w.mac);

    // A camera sending a longer MAC field: read up to the payload's end.
    Bytes longer(84, 0);
    // The 84 zero bytes stand for an empty SSID and address. These 29 characters then run to the
    // last byte with no zero, so the payload's size is what ends the string.
    std::string mac = "AA-BB-CC-DD-EE-FF-00-11-22-33";
    longer.insert(longer.end(), mac.begin(), mac.end()); // no terminator
    EXPECT_EQ(SMsgAVIoctrlGetWifiResp_zeb::decode(longer.data(), longer.size()).mac, mac);

    // Short payloads: fields beyond it are empty; an unterminated SSID stops at the end.
    auto cut = SMsgAVIoctrlGetWifiResp_zeb::decode(wire.data(), 72);
    // 72 bytes hold the whole SSID field and 72 - 68 = 4 characters of the address; the MAC field
    // would start beyond them.
    EXPECT_EQ(cut.ssid, "home-net");
    EXPECT_EQ(cut.ip, "192.");
    EXPECT_EQ(cut.mac, "");
    Bytes ssidOnly(10, 'x');
    EXPECT_EQ(SMsgAVIoctrlGetWifiResp_zeb::decode(ssidOnly.data(), 10).ssid, "xxxxxxxxxx");
    EXPECT_EQ(SMsgAVIoctrlGetWifiResp_zeb::decode(nullptr, 100).ssid, "");
    // An over-long SSID keeps its zero inside its 68 bytes.
    w.ssid = std::string(100, 's');
    EXPECT_EQ(SMsgAVIoctrlGetWifiResp_zeb::decode(w.encode().data(), w.encode().size()).ssid.size(),
              67u);
}

TEST(CtrlRecords, EventListCountsOnlyWholeRecords) {
    auto list = SMsgAVIoctrlListEventResp_ZEB::of({{0x5CC8E800, 3}, {0x5CC8F000, 1}}, 0);
    // A 4-byte head with the count first, then 8 bytes per event: start time and number.
    EXPECT_EQ(toHex(list.encode()), "02 00 00 00 00 e8 c8 5c 03 00 00 00 00 f0 c8 5c 01 00 00 00");

    // The events decoded are the smaller of the count and the whole records present. In the first
    // case 31 bytes leave 27 after the head, so 27 / 8 = 3 records with 3 bytes over, although the
    // count says 5. The count itself is kept as received, so code walking the list must go by
    // events.size().
    struct Case {
        const char *what;
        const char *wire;
        uint8_t count;
        size_t events;
    } cases[] = {
        {"count 5, 3 whole records and a partial one",
         "05 01 00 00 01 00 00 00 01 00 00 00 02 00 00 00 02 00 00 00 "
         "03 00 00 00 03 00 00 00 04 00 00",
         5, 3},
        {"count 1, 2 records", "01 00 00 00 01 00 00 00 01 00 00 00 02 00 00 00 02 00 00 00", 1, 1},
        {"count 0", "00 00 00 00 01 00 00 00 01 00 00 00", 0, 0},
        {"head only", "03 00 00 00", 3, 0},
        {"short head", "07 01", 7, 0},
        {"empty", "", 0, 0},
    };
    for (const Case &c : cases) {
        Bytes wire = hexBytes(c.wire);
        auto r = SMsgAVIoctrlListEventResp_ZEB::decode(wire.data(), wire.size());
        EXPECT_EQ(r.count, c.count) << c.what;
        // Stops here on a wrong size, since the loop below would then compare the wrong events.
        ASSERT_EQ(r.events.size(), c.events) << c.what;
        for (size_t i = 0; i < r.events.size(); ++i) {
            // The wire images number their events from 1 in both fields.
            EXPECT_EQ(r.events[i].start, i + 1) << c.what;
            EXPECT_EQ(r.events[i].num, i + 1) << c.what;
        }
    }
    // Two bytes already reach misscard at offset 1, even though the head is incomplete.
    auto miss = hexBytes("00 01");
    EXPECT_EQ(SMsgAVIoctrlListEventResp_ZEB::decode(miss.data(), 2).misscard, 1);
}

TEST(CtrlRecords, EventListFillsAtMostOneMessage) {
    std::vector<SAvEvent_ZEB> many(200, SAvEvent_ZEB{100, 1});
    auto list = SMsgAVIoctrlListEventResp_ZEB::of(many);
    // 4 + 127 * 8 = 1020 bytes fill the payload; one more event would need 1028. The remaining 73
    // of the 200 are dropped, and the count must state what was kept.
    EXPECT_EQ(list.count, 127);
    Bytes wire = list.encode();
    EXPECT_EQ(wire.size(), kMaxPayload);
    EXPECT_EQ(SMsgAVIoctrlListEventResp_ZEB::decode(wire.data(), wire.size()).events.size(), 127u);

    // A count claiming more than is sent goes out as stored.
    auto liar = SMsgAVIoctrlListEventResp_ZEB::of({{1, 1}, {2, 2}});
    // Changing the count after of() doesn't add records: encode writes 4 + 2 * 8 = 20 bytes with 5
    // in front, and decode goes by the bytes present and returns two events.
    liar.count = 5;
    Bytes lw = liar.encode();
    EXPECT_EQ(lw.size(), 4u + 2 * 8);
    EXPECT_EQ(lw[0], 5);
    EXPECT_EQ(SMsgAVIoctrlListEventResp_ZEB::decode(lw.data(), lw.size()).events.size(), 2u);
}
