// The camera's answers to every control message, with and without faults.
#include "requesthandler.h"
#include "test_times.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace camsim;
using namespace zoctrl;

namespace {

// Stands in for the streaming side: it streams nothing and just keeps what the handler called last
// and how often. The tests read these fields to tell a message that took effect from one that was
// answered but refused.
class FakeSession : public SessionControl {
public:
    void setVideo(bool on) override { video = on; }
    void setAudio(bool on) override { audio = on; }
    // The returned channel travels back through the handler into the result field of the play
    // reply, which is why PlaybackStartStop expects a result of 2.
    int startPlayback(time_t f, time_t u) override {
        from = f;
        until = u;
        ++starts;
        return channel;
    }
    void stopPlayback() override { ++stops; }

    bool video = false, audio = false;
    time_t from = 0, until = 0;
    int starts = 0, stops = 0, channel = 2;
};

// GoogleTest builds a new fixture for each test, so a fault left on or a formatted card in one
// test does not reach the next.
class CamsimHandler : public ::testing::Test {
protected:
    // Runs while the fixture's members are still being built, as the initializer of model, so it
    // must not touch any of them. The days in recordDays count back from today: 1 is yesterday, 2
    // the day before. With the default hourly recordings that gives 24 events a day.
    CameraConfig config() {
        CameraConfig c;
        c.uid = "CAMSIM00000000000001";
        c.name = "Front door";
        c.ssid = "camsim-net";
        c.ip = "192.168.50.11";
        c.mac = "02:00:00:00:00:01";
        c.timeOffsetMinutes = 0;
        c.recordDays = {1, 2};
        return c;
    }
    // Hands over the payload with its true size. An empty result means the handler chose to stay
    // silent.
    std::vector<Reply> ask(uint32_t type, const Bytes &payload = zeroPayload()) {
        return handler.handle(type, payload.data(), payload.size());
    }
    // For messages that must get exactly one reply. ASSERT_EQ cannot be used in a function that
    // returns a value, so a wrong count is recorded as a failure and the test goes on. The empty
    // Reply keeps front() from being called on an empty vector.
    Reply one(uint32_t type, const Bytes &payload = zeroPayload()) {
        auto r = ask(type, payload);
        EXPECT_EQ(r.size(), 1u);
        return r.empty() ? Reply{0, {}} : r.front();
    }

    // The order of these members matters: they are built from top to bottom, and handler needs the
    // other three to exist. It works on these very objects, so a fault set in the middle of a test
    // changes the next answer, and changes to the model can be read back directly.
    CameraModel model{config(), time(nullptr)};
    FaultSet faults;
    FakeSession session;
    RequestHandler handler{model, faults, session};
};

} // namespace

// These messages act on the session or do nothing, and none of them is answered, so the session's
// switches are the only way to see the effect.
TEST_F(CamsimHandler, StreamSwitchesAndSilentMessages) {
    EXPECT_TRUE(ask(IOTYPE_USER_IPCAM_START).empty());
    EXPECT_TRUE(ask(IOTYPE_USER_IPCAM_AUDIOSTART).empty());
    EXPECT_TRUE(session.video && session.audio);
    EXPECT_TRUE(ask(IOTYPE_USER_IPCAM_AUDIOSTOP).empty());
    EXPECT_FALSE(session.audio);
    EXPECT_TRUE(ask(IOTYPE_USER_IPCAM_STOP).empty());
    EXPECT_FALSE(session.video);
    EXPECT_TRUE(ask(IOTYPE_USER_IPCAM_KEEPALIVE).empty());
    EXPECT_TRUE(ask(0x7777).empty());
}

TEST_F(CamsimHandler, IdentityReplies) {
    Reply t = one(IOTYPE_USER_IPCAM_GETDEVICETYPE_REQ);
    EXPECT_EQ(t.type, IOTYPE_USER_IPCAM_GETDEVICETYPE_RESP);
    // Compared as raw bytes, which also pins the byte order: 1 as a four-byte little-endian
    // number.
    EXPECT_EQ(t.payload, (Bytes{1, 0, 0, 0}));

    Reply i = one(IOTYPE_USER_IPCAM_DEVICEINFO_REQ, zeroPayload(4));
    EXPECT_EQ(i.type, IOTYPE_USER_IPCAM_DEVICEINFO_RESP);
    auto info = SMsgAVIoctrlDeviceInfoResp::decode(i.payload.data(), i.payload.size());
    EXPECT_EQ(info.model, "CAMSIM-PT1");
    EXPECT_EQ(info.version, 0x01020304u);
    EXPECT_EQ(info.total, 30000u);
    EXPECT_EQ(info.free, 12000u);

    Reply q = one(IOTYPE_USER_IPCAM_GETQUALITY_REQ);
    EXPECT_EQ(q.type, IOTYPE_USER_IPCAM_GETQUALITY_RESP);
    EXPECT_EQ(q.payload.size(), 8u);

    Reply w = one(IOTYPE_USER_IPCAM_GETWIFI_REQ, zeroPayload(4));
    auto wifi = SMsgAVIoctrlGetWifiResp_zeb::decode(w.payload.data(), w.payload.size());
    EXPECT_EQ(wifi.ssid, "camsim-net");
    EXPECT_EQ(wifi.ip, "192.168.50.11");
    EXPECT_EQ(wifi.mac, "02:00:00:00:00:01");

    Reply o = one(IOTYPE_USER_IPCAM_GETTIMEOFFSET_REQ);
    EXPECT_EQ(o.type, IOTYPE_USER_IPCAM_GETTIMEOFFSET_RESP);
    EXPECT_EQ(o.payload.size(), 12u);
}

// Faults stay on until they are switched off. The first two can be on together because they
// shorten different replies.
TEST_F(CamsimHandler, ReplyFaults) {
    faults.set(Fault::ShortDeviceType, true);
    faults.set(Fault::ShortDeviceInfo, true);
    EXPECT_EQ(one(IOTYPE_USER_IPCAM_GETDEVICETYPE_REQ).payload.size(), 3u);
    Reply i = one(IOTYPE_USER_IPCAM_DEVICEINFO_REQ);
    // This has to stop the test on failure, because the next line tells the decoder that 20 bytes
    // are there.
    ASSERT_EQ(i.payload.size(), 20u);
    EXPECT_EQ(SMsgAVIoctrlDeviceInfoResp::decode(i.payload.data(), 20).model, "CAMSIM-PT1");

    // Switched off so that the next reply is not cut short, and the zeros in total and free come
    // from the missing card.
    faults.set(Fault::ShortDeviceInfo, false);
    faults.set(Fault::NoSdCard, true);
    Reply n = one(IOTYPE_USER_IPCAM_DEVICEINFO_REQ);
    auto info = SMsgAVIoctrlDeviceInfoResp::decode(n.payload.data(), n.payload.size());
    EXPECT_EQ(info.total, 0u);
    EXPECT_EQ(info.free, 0u);
    Reply e = one(IOTYPE_USER_IPCAM_LISTEVENT_REQ_ZEB,
                  listRangeRequest(localAt(1, 0, 0), localAt(1, 23, 59, 59)));
    auto list = SMsgAVIoctrlListEventResp_ZEB::decode(e.payload.data(), e.payload.size());
    EXPECT_EQ(list.count, 0);
    // Yesterday has recordings in this configuration, so an empty list alone would look like a day
    // without any. This flag tells the client that the card is missing.
    EXPECT_EQ(list.misscard, 1);
    Reply f = one(IOTYPE_USER_IPCAM_FORMATEXTSTORAGE_REQ);
    EXPECT_NE(f.payload[4], 0); // nothing to format
}

TEST_F(CamsimHandler, EventListsByDay) {
    struct Case {
        const char *what;
        time_t from, to;
        size_t events;
    } cases[] = {
        {"yesterday, hourly", localAt(1, 0, 0), localAt(1, 23, 59, 59), 24},
        {"two days", localAt(2, 0, 0), localAt(1, 23, 59, 59), 48},
        {"a day without recordings", localAt(5, 0, 0), localAt(5, 23, 59, 59), 0},
        {"one hour", localAt(1, 10, 0), localAt(1, 10, 59, 59), 1},
    };
    // Recordings start on the hour, so 10:00 to 10:59:59 holds just the one from 10:00, and two
    // whole days hold 2 x 24 = 48.
    for (const Case &c : cases) {
        Reply r = one(IOTYPE_USER_IPCAM_LISTEVENT_REQ_ZEB, listRangeRequest(c.from, c.to));
        EXPECT_EQ(r.type, IOTYPE_USER_IPCAM_LISTEVENT_RESP_ZEB);
        auto list = SMsgAVIoctrlListEventResp_ZEB::decode(r.payload.data(), r.payload.size());
        // count is a field of the reply, while events holds what could be decoded from its bytes.
        // The two can differ, so both are checked.
        EXPECT_EQ(list.count, c.events) << c.what;
        ASSERT_EQ(list.events.size(), c.events) << c.what;
        for (const auto &e : list.events) {
            EXPECT_EQ(e.num, 5u);
            EXPECT_GE(static_cast<time_t>(e.start), c.from);
            EXPECT_LE(static_cast<time_t>(e.start), c.to);
        }
    }
    // The count may claim more than is sent.
    faults.set(Fault::EventCountLie, true);
    // The range holds only the 10:00 recording, yet the reply claims 4. The decoder must go by the
    // bytes present and return one event.
    Reply r = one(IOTYPE_USER_IPCAM_LISTEVENT_REQ_ZEB,
                  listRangeRequest(localAt(1, 10, 0), localAt(1, 10, 59)));
    auto list = SMsgAVIoctrlListEventResp_ZEB::decode(r.payload.data(), r.payload.size());
    EXPECT_EQ(list.count, 4);
    EXPECT_EQ(list.events.size(), 1u);
    // A request too short for both times is ignored.
    EXPECT_TRUE(ask(IOTYPE_USER_IPCAM_LISTEVENT_REQ_ZEB, zeroPayload(12)).empty());
}

// One recording every 10 minutes makes 6 x 24 = 144 in a day. The model keeps them all; the limit
// passed to eventsBetween cuts the answer to 127, which at 4 + 8 x 127 bytes makes a reply of
// 1020.
TEST(CamsimModel, DenseRecordingsFillOneReplyAtMost) {
    CameraConfig c;
    c.recordDays = {1};
    c.recordEveryMinutes = 10;
    CameraModel m(c, time(nullptr));
    EXPECT_EQ(m.recordingCount(), 144u);
    EXPECT_EQ(m.eventsBetween(0, time(nullptr), SMsgAVIoctrlListEventResp_ZEB::kMaxEvents).size(),
              127u);
}

// The second constructor argument is the model's idea of now. At 00:04 the midnight recording
// still has a minute to run, so it does not count yet.
TEST(CamsimModel, TodayHoldsOnlyFinishedRecordings) {
    CameraConfig c;
    c.recordDays = {0};
    CameraModel m(c, localAt(0, 12, 30));
    EXPECT_EQ(m.recordingCount(), 13u); // 00:00 .. 12:00, each five minutes long
    CameraModel early(c, localAt(0, 0, 4));
    EXPECT_EQ(early.recordingCount(), 0u);
}

TEST_F(CamsimHandler, PlaybackStartStop) {
    // Sends one start request and returns the decoded answer, checking the reply type each time.
    auto start = [&](time_t at) {
        Bytes b = SMsgAVIoctrlPlayRecordReq::start(dayTime(at)).encode();
        Reply r = one(IOTYPE_USER_IPCAM_PLAYRECORD_REQ, b);
        EXPECT_EQ(r.type, IOTYPE_USER_IPCAM_PLAYRECORD_RESP);
        return SMsgAVIoctrlPlayRecordResp::decode(r.payload.data(), r.payload.size());
    };
    // Inside the 10:00 recording of yesterday: from there to its end.
    auto r = start(localAt(1, 10, 2, 30));
    EXPECT_EQ(r.command, PLAYRECORD_CMD_START);
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(session.from, localAt(1, 10, 2, 30));
    EXPECT_EQ(session.until, localAt(1, 10, 5));
    // Between recordings: the next one.
    start(localAt(1, 10, 30));
    EXPECT_EQ(session.from, localAt(1, 11, 0));
    // After the last recording (today has none in this camera): refused.
    EXPECT_EQ(start(time(nullptr) + 3600).result, -1);
    // Still 2 after the refusal: a time with nothing to play must not reach the session at all.
    EXPECT_EQ(session.starts, 2);
    faults.set(Fault::PlaybackFail, true);
    // 10:00 yesterday is a playable time, so only the fault can cause this refusal.
    EXPECT_EQ(start(localAt(1, 10, 0)).result, -1);
    EXPECT_EQ(session.starts, 2);

    // Stop uses the same message type as start; the command field inside the payload tells them
    // apart.
    Reply stop = one(IOTYPE_USER_IPCAM_PLAYRECORD_REQ, SMsgAVIoctrlPlayRecordReq::stop().encode());
    auto s = SMsgAVIoctrlPlayRecordResp::decode(stop.payload.data(), stop.payload.size());
    EXPECT_EQ(s.command, PLAYRECORD_CMD_STOP);
    // Two starts went before this, so one stop in total also shows that a new start does not call
    // stopPlayback by itself.
    EXPECT_EQ(session.stops, 1);
    // A short request is ignored.
    EXPECT_TRUE(ask(IOTYPE_USER_IPCAM_PLAYRECORD_REQ, zeroPayload(8)).empty());
}

// A client asks in the camera's clock, its offset taken off local time.
TEST(CamsimModel, PlaybackTimeCarriesTheClockOffset) {
    CameraConfig c;
    c.recordDays = {1};
    c.timeOffsetMinutes = 480;
    CameraModel m(c, time(nullptr));
    FaultSet faults;
    FakeSession session;
    RequestHandler h(m, faults, session);
    // The temporary payload lives until the end of this whole statement, so its pointer stays
    // valid during the call. at(0) throws if there is no reply.
    Reply o = h.handle(IOTYPE_USER_IPCAM_GETTIMEOFFSET_REQ, zeroPayload().data(), 8).at(0);
    int offset = SMsgAVIoctrlTimeOffsetResp::decode(o.payload.data(), o.payload.size()).offset;
    EXPECT_EQ(offset, 480);
    time_t wanted = localAt(1, 10, 2, 30);
    // With 480 minutes the client sends a time 28800 s earlier than the one it wants, and the
    // handler must add them back. Hourly recordings make a missed correction easy to overlook,
    // since another recording would play from the wrong hour.
    Bytes req = SMsgAVIoctrlPlayRecordReq::start(dayTime(wanted - offset * 60)).encode();
    ASSERT_EQ(h.handle(IOTYPE_USER_IPCAM_PLAYRECORD_REQ, req.data(), req.size()).size(), 1u);
    EXPECT_EQ(session.from, wanted);
    EXPECT_EQ(session.until, localAt(1, 10, 5));
}

TEST_F(CamsimHandler, FormatEmptiesTheCard) {
    Reply f = one(IOTYPE_USER_IPCAM_FORMATEXTSTORAGE_REQ);
    EXPECT_EQ(f.type, IOTYPE_USER_IPCAM_FORMATEXTSTORAGE_RESP);
    EXPECT_EQ(SMsgAVIoctrlFormatExtStorageResp::decode(f.payload.data(), 8).result, 0);
    Reply i = one(IOTYPE_USER_IPCAM_DEVICEINFO_REQ);
    auto info = SMsgAVIoctrlDeviceInfoResp::decode(i.payload.data(), i.payload.size());
    // Before the format 12000 of 30000 were free, as IdentityReplies shows; afterwards the two
    // must be equal.
    EXPECT_EQ(info.free, info.total);
    EXPECT_EQ(model.recordingCount(), 0u);
}

// The state is noted before the request, so the test holds for whatever card the configuration
// gives. A failed format must report 1 and change neither the free space nor the recordings.
TEST_F(CamsimHandler, FailingFormatLeavesTheCard) {
    const size_t recordings = model.recordingCount();
    const uint32_t freeBefore = model.sdFreeMB();
    faults.set(Fault::FormatFail, true);
    Reply f = one(IOTYPE_USER_IPCAM_FORMATEXTSTORAGE_REQ);
    EXPECT_EQ(SMsgAVIoctrlFormatExtStorageResp::decode(f.payload.data(), 8).result, 1);
    EXPECT_EQ(model.sdFreeMB(), freeBefore);
    EXPECT_EQ(model.recordingCount(), recordings);
}

TEST_F(CamsimHandler, PanTiltCommandsMoveTheCamera) {
    for (uint8_t code : {1, 1, 3, 6, 6, 6, 0}) {
        SMsgAVIoctrlPtzCmd c;
        c.control = code;
        EXPECT_TRUE(ask(IOTYPE_USER_IPCAM_PTZ_COMMAND, c.encode()).empty());
    }
    PtzState s = model.ptzState();
    // Code 0 moves nothing but still counts as a command, so all seven are counted and the last
    // one is 0.
    EXPECT_EQ(s.commands, 7);
    EXPECT_EQ(s.lastControl, 0);
    // Positions are net steps, not a count of moves: three 6s less one 3 leave 2, and the two 1s
    // make the other 2.
    EXPECT_EQ(s.pan, 2);
    EXPECT_EQ(s.tilt, 2);
}

// Whatever a client sends (short, overlong, all-ones payloads, dates out of
// range) gets a well-formed reply or none, never a crash or a read past the end.
TEST_F(CamsimHandler, HostileRequestsAreAnsweredOrIgnored) {
    const uint32_t types[] = {IOTYPE_USER_IPCAM_START,
                              IOTYPE_USER_IPCAM_STOP,
                              IOTYPE_USER_IPCAM_AUDIOSTART,
                              IOTYPE_USER_IPCAM_AUDIOSTOP,
                              IOTYPE_USER_IPCAM_PLAYRECORD_REQ,
                              IOTYPE_USER_IPCAM_GETQUALITY_REQ,
                              IOTYPE_USER_IPCAM_DEVICEINFO_REQ,
                              IOTYPE_USER_IPCAM_GETWIFI_REQ,
                              IOTYPE_USER_IPCAM_FORMATEXTSTORAGE_REQ,
                              IOTYPE_USER_IPCAM_GETTIMEOFFSET_REQ,
                              IOTYPE_USER_IPCAM_LISTEVENT_REQ_ZEB,
                              IOTYPE_USER_IPCAM_GETDEVICETYPE_REQ,
                              IOTYPE_USER_IPCAM_KEEPALIVE,
                              IOTYPE_USER_IPCAM_PTZ_COMMAND,
                              0x0000,
                              0xFFFFFFFFu};
    // Sixteen types, six sizes and two fills make 192 requests, all to the same handler.
    for (uint32_t type : types)
        for (size_t size : {0, 1, 3, 7, 23, 1020})
            for (uint8_t fill : {0x00, 0xFF}) {
                // Adds the type and size to any failure in this round, since the check itself
                // shows neither.
                SCOPED_TRACE(testing::Message() << "type " << type << " size " << size);
                // Exactly `size` bytes on the heap, so ASan sees any overread.
                std::unique_ptr<uint8_t[]> data(new uint8_t[size ? size : 1]);
                std::fill(data.get(), data.get() + size, fill);
                // An empty request comes with a null pointer, so the handler has to look at the
                // size before it touches the data.
                for (const Reply &r : handler.handle(type, size ? data.get() : nullptr, size))
                    EXPECT_LE(r.payload.size(), kMaxPayload);
            }

    // Calendar fields out of range: a play request gives a channel or -1,
    // an event list at most what fits in one reply.
    STimeDay odd[4];
    odd[0] = {}; // all zero: year 0, month 0, day 0
    odd[1].year = 65535;
    odd[1].month = 255;
    odd[1].day = 255;
    odd[1].wday = 255;
    odd[1].hour = 255;
    odd[1].minute = 255;
    odd[1].second = 255;
    // A real date, but before the Unix epoch, so its time value is negative.
    odd[2].year = 1969;
    odd[2].month = 12;
    odd[2].day = 31;
    // A valid time with only the month spoiled, so a check of the other fields alone would let it
    // through.
    odd[3] = dayTime(localAt(1, 10, 0));
    odd[3].month = 13;
    // Pairing each date with each other one also gives ranges that are empty or run backwards.
    for (const STimeDay &a : odd)
        for (const STimeDay &b : odd) {
            Bytes play = SMsgAVIoctrlPlayRecordReq::start(a).encode();
            auto r = SMsgAVIoctrlPlayRecordResp::decode(
                one(IOTYPE_USER_IPCAM_PLAYRECORD_REQ, play).payload.data(), 8);
            EXPECT_TRUE(r.result == -1 || r.result == session.channel);
            // Playback never runs longer than one five-minute recording. If nothing was started,
            // both times are still 0 and the check holds.
            EXPECT_LE(session.until - session.from, 5 * 60);
            SMsgAVIoctrlListEventReq_ZEB list;
            list.startTime = a;
            list.endTime = b;
            Reply l = one(IOTYPE_USER_IPCAM_LISTEVENT_REQ_ZEB, list.encode());
            auto events = SMsgAVIoctrlListEventResp_ZEB::decode(l.payload.data(), l.payload.size());
            EXPECT_EQ(events.count, events.events.size());
            EXPECT_LE(l.payload.size(), 4u + 8u * SMsgAVIoctrlListEventResp_ZEB::kMaxEvents);
        }
}

TEST(CamsimModel, RecordingsOnChosenDaysJoinTheList) {
    CameraConfig c;
    c.recordDays = {};
    // Each entry gives the days back, the start as a minute of the day and the length in minutes:
    // 9 * 60 + 30 is 09:30, and 23:58 plus 4 minutes ends at 00:02.
    c.recordings = {{40, 9 * 60 + 30, 3}, {2, 23 * 60 + 58, 4}};
    CameraModel m(c, time(nullptr));
    ASSERT_EQ(m.recordingCount(), 2u);
    const auto events = m.eventsBetween(0, time(nullptr), 10);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].start, uint32_t(localAt(40, 9, 30)));
    EXPECT_EQ(events[0].num, 3u);
    EXPECT_EQ(events[1].start, uint32_t(localAt(2, 23, 58)));
    EXPECT_EQ(events[1].num, 4u); // running into the next day
    time_t from = 0, until = 0;
    ASSERT_TRUE(m.findPlayback(localAt(40, 9, 31), &from, &until));
    // The recording runs from 09:30 to 09:33 and playback begins at the moment asked for, 09:31,
    // which leaves 120 s rather than 180.
    EXPECT_EQ(until - from, 120);
}

// The extra event comes after the real ones and is counted, unlike with EventCountLie. It takes
// the start of the requested range, so it is out of time order, and carries the largest 32-bit
// length.
TEST_F(CamsimHandler, HugeEventEndsTheList) {
    faults.set(Fault::HugeEvent, true);
    const time_t from = localAt(1, 0, 0);
    Reply r = one(IOTYPE_USER_IPCAM_LISTEVENT_REQ_ZEB, listRangeRequest(from, localAt(1, 23, 59)));
    auto list = SMsgAVIoctrlListEventResp_ZEB::decode(r.payload.data(), r.payload.size());
    ASSERT_EQ(list.events.size(), 25u); // 24 hourly recordings of yesterday, then the huge one
    EXPECT_EQ(list.count, 25);
    EXPECT_EQ(list.events.back().start, uint32_t(from));
    EXPECT_EQ(list.events.back().num, 0xFFFFFFFFu);
}
