/*
 * Answers one client message per call. handle picks the action by message type: it switches the
 * session's streams, fills a response from the model, or passes events and playback to their own
 * methods. An empty result means no reply goes back, which covers one-way commands, unknown types,
 * and event or playback requests too short to decode. Faults are applied while a reply is being
 * built, so the session just gets altered contents.
 */
#include "requesthandler.h"

#include <algorithm>

namespace camsim {

using namespace zoctrl;

Bytes RequestHandler::deviceInfo() const {
    const CameraConfig &c = model_.config();
    SMsgAVIoctrlDeviceInfoResp r;
    r.model = c.model;
    r.version = c.version;
    // With the card missing, total and free keep the response's initial values.
    if (!faults_.on(Fault::NoSdCard)) {
        r.total = c.sdTotalMB;
        r.free = model_.sdFreeMB();
    }
    Bytes b = r.encode();
    // Cut after encoding, so the bytes that remain are those of the normal reply.
    if (faults_.on(Fault::ShortDeviceInfo))
        b.resize(20);
    return b;
}

std::vector<Reply> RequestHandler::playRecord(const uint8_t *data, size_t size) {
    SMsgAVIoctrlPlayRecordReq req;
    if (!SMsgAVIoctrlPlayRecordReq::decodeAtLeast(data, size, SMsgAVIoctrlPlayRecordReq::kSize,
                                                  &req))
        return {};
    SMsgAVIoctrlPlayRecordResp resp;
    if (req.command == PLAYRECORD_CMD_START) {
        resp.command = PLAYRECORD_CMD_START;
        // Failure is assumed until a playback has started. Either fault, or no recording at that
        // time, leaves -1 in place; otherwise the result is what startPlayback returns, the new
        // channel or a negative value.
        resp.result = -1;
        time_t from = 0, until = 0;
        // The requested time is converted with the camera's own offset, whereas listEvents
        // converts its times with offset 0.
        if (!faults_.on(Fault::PlaybackFail) && !faults_.on(Fault::NoSdCard) &&
            model_.findPlayback(timeOfDay(req.time, model_.config().timeOffsetMinutes), &from,
                                &until))
            resp.result = session_.startPlayback(from, until);
    } else if (req.command == PLAYRECORD_CMD_STOP) {
        session_.stopPlayback();
        resp.command = PLAYRECORD_CMD_STOP;
    } else {
        // Other playback commands are dropped without a reply.
        return {};
    }
    return {{IOTYPE_USER_IPCAM_PLAYRECORD_RESP, resp.encode()}};
}

std::vector<Reply> RequestHandler::listEvents(const uint8_t *data, size_t size) {
    SMsgAVIoctrlListEventReq_ZEB req;
    // Both times are needed; event type and status are not looked at.
    if (!SMsgAVIoctrlListEventReq_ZEB::decodeAtLeast(data, size, 20, &req))
        return {};
    SMsgAVIoctrlListEventResp_ZEB resp;
    // The model is not asked for events when the card is missing; the flag alone tells the client
    // why.
    if (faults_.on(Fault::NoSdCard)) {
        resp.misscard = 1;
    } else {
        resp = SMsgAVIoctrlListEventResp_ZEB::of(
            model_.eventsBetween(timeOfDay(req.startTime, 0), timeOfDay(req.endTime, 0),
                                 SMsgAVIoctrlListEventResp_ZEB::kMaxEvents));
    }
    // Adds an event at the start of the requested range with the largest 32-bit value in its
    // second field. A full list is left alone, and count is set again because the list has grown.
    if (faults_.on(Fault::HugeEvent) &&
        resp.events.size() < SMsgAVIoctrlListEventResp_ZEB::kMaxEvents) {
        resp.events.push_back({static_cast<uint32_t>(timeOfDay(req.startTime, 0)), 0xFFFFFFFFu});
        resp.count = static_cast<uint8_t>(resp.events.size());
    }
    // Comes after the added event so that the false count builds on the final list: 4 events are
    // announced as 7. The cap keeps the sum within the one-byte field.
    if (faults_.on(Fault::EventCountLie))
        resp.count = static_cast<uint8_t>(std::min<size_t>(255, resp.events.size() + 3));
    return {{IOTYPE_USER_IPCAM_LISTEVENT_RESP_ZEB, resp.encode()}};
}

std::vector<Reply> RequestHandler::handle(uint32_t type, const uint8_t *data, size_t size) {
    const CameraConfig &c = model_.config();
    switch (type) {
    case IOTYPE_USER_IPCAM_START:
        session_.setVideo(true);
        return {};
    case IOTYPE_USER_IPCAM_STOP:
        session_.setVideo(false);
        return {};
    case IOTYPE_USER_IPCAM_AUDIOSTART:
        session_.setAudio(true);
        return {};
    case IOTYPE_USER_IPCAM_AUDIOSTOP:
        session_.setAudio(false);
        return {};
    case IOTYPE_USER_IPCAM_GETDEVICETYPE_REQ: {
        SMsgAVIoctrlGetDeviceTypeResp r;
        r.deviceType = c.deviceType;
        Bytes b = r.encode();
        // Leaves 3 bytes of the encoded reply, for clients that have to cope with a short one.
        if (faults_.on(Fault::ShortDeviceType))
            b.resize(3);
        return {{IOTYPE_USER_IPCAM_GETDEVICETYPE_RESP, b}};
    }
    case IOTYPE_USER_IPCAM_DEVICEINFO_REQ:
        return {{IOTYPE_USER_IPCAM_DEVICEINFO_RESP, deviceInfo()}};
    case IOTYPE_USER_IPCAM_GETQUALITY_REQ: {
        SMsgAVIoctrlGetQualityResp r;
        r.quality = c.quality;
        return {{IOTYPE_USER_IPCAM_GETQUALITY_RESP, r.encode()}};
    }
    case IOTYPE_USER_IPCAM_GETWIFI_REQ: {
        SMsgAVIoctrlGetWifiResp_zeb r;
        r.ssid = c.ssid;
        r.ip = c.ip;
        r.mac = c.mac;
        return {{IOTYPE_USER_IPCAM_GETWIFI_RESP_ZEB, r.encode()}};
    }
    case IOTYPE_USER_IPCAM_GETTIMEOFFSET_REQ: {
        SMsgAVIoctrlTimeOffsetResp r;
        r.offset = c.timeOffsetMinutes;
        return {{IOTYPE_USER_IPCAM_GETTIMEOFFSET_RESP, r.encode()}};
    }
    case IOTYPE_USER_IPCAM_FORMATEXTSTORAGE_REQ: {
        SMsgAVIoctrlFormatExtStorageResp r;
        // The reply names the storage the request asked for, whether or not the format succeeds.
        r.storage = SMsgAVIoctrlChannelReq::decode(data, size).channel;
        // Either fault reports 1 and leaves the model's card as it was.
        if (faults_.on(Fault::NoSdCard) || faults_.on(Fault::FormatFail)) {
            r.result = 1;
        } else {
            model_.formatCard();
            r.result = 0;
        }
        return {{IOTYPE_USER_IPCAM_FORMATEXTSTORAGE_RESP, r.encode()}};
    }
    case IOTYPE_USER_IPCAM_LISTEVENT_REQ_ZEB:
        return listEvents(data, size);
    case IOTYPE_USER_IPCAM_PLAYRECORD_REQ:
        return playRecord(data, size);
    case IOTYPE_USER_IPCAM_PTZ_COMMAND: {
        SMsgAVIoctrlPtzCmd cmd;
        // One byte is enough, as only control is used. A shorter message is ignored, and neither
        // case is answered.
        if (SMsgAVIoctrlPtzCmd::decodeAtLeast(data, size, 1, &cmd))
            model_.ptz(cmd.control);
        return {};
    }
    // A keep-alive gets the same treatment as an unknown type: no action and no reply.
    case IOTYPE_USER_IPCAM_KEEPALIVE:
    default:
        return {};
    }
}

} // namespace camsim
