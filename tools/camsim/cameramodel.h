#pragma once
// What one simulated camera is: its identity, its answers, its SD card with
// recordings on past days, and its pan-tilt state. Thread-safe.

#include "zoctrlmsg.h"

#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace camsim {

// One recording on a chosen day: daysAgo days before today, from minute
// startMinute of that day (local time), lasting minutes.
struct RecordingSpec {
    int daysAgo = 0;
    int startMinute = 0;
    int minutes = 1;
};

struct CameraConfig {
    int index = 0;
    std::string uid;      // 20 letters or digits
    std::string pin;      // 0..4 digits; empty: the password derived from the UID
    std::string password; // what logins must give
    std::string name;
    std::string model = "CAMSIM-PT1";
    uint32_t version = 0x01020304; // 1.2.3.4
    uint32_t deviceType = zoctrl::DEVICETYPE_PTZ;
    uint8_t quality = 1;
    uint32_t sdTotalMB = 30000;
    uint32_t sdFreeMB = 12000;
    std::string ssid;
    std::string ip;
    std::string mac;
    int32_t timeOffsetMinutes = 0;
    std::vector<int> recordDays = {0, 1, 2}; // days before today holding recordings
    int recordEveryMinutes = 60;             // a recording starts this often...
    int recordMinutes = 5;                   // ...and lasts this long
    std::vector<RecordingSpec> recordings;   // more, on chosen days
    int playbackSpeed = 1;                   // a recorded second streams in 1/speed s
};

struct PtzState {
    uint8_t lastControl = 0;
    int commands = 0;
    int pan = 0;  // steps turned right (negative: left)
    int tilt = 0; // steps turned up (negative: down)
};

class CameraModel {
public:
    CameraModel(CameraConfig config, time_t now);

    const CameraConfig &config() const { return config_; }

    // Recordings whose start lies in [from, to], at most maxEvents, oldest first.
    std::vector<zoctrl::SAvEvent_ZEB> eventsBetween(time_t from, time_t to, size_t maxEvents) const;
    // The span to play for a request at `at`: from `at` inside a recording, or
    // from the start of the next one; false when none follows.
    bool findPlayback(time_t at, time_t *from, time_t *until) const;
    // Formatting empties the card: free becomes total, the recordings go.
    void formatCard();
    uint32_t sdFreeMB() const;
    size_t recordingCount() const;

    void ptz(uint8_t control);
    PtzState ptzState() const;

private:
    struct Recording {
        time_t start;
        uint32_t minutes;
    };
    CameraConfig config_;
    mutable std::mutex mu_;
    std::vector<Recording> recordings_; // sorted by start
    uint32_t freeMB_;
    PtzState ptz_;
};

// Local time of a camera calendar time (the camera's clock offset added back).
time_t timeOfDay(const zoctrl::STimeDay &t, int offsetMinutes);

} // namespace camsim
