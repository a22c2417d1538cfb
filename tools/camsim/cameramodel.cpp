/*
 * Builds the list of recordings once, from a daily pattern and from chosen days, then answers
 * searches on it under mu_. The list is sorted by start, which the searches count on, and only
 * formatting changes it afterwards. The configuration is corrected in the constructor and read
 * without the lock, because nothing alters it later.
 */
#include "cameramodel.h"

#include <algorithm>

namespace camsim {

time_t timeOfDay(const zoctrl::STimeDay &t, int offsetMinutes) {
    std::tm tm = t.toTm();
    return std::mktime(&tm) + static_cast<time_t>(offsetMinutes) * 60;
}

CameraModel::CameraModel(CameraConfig config, time_t now)
    : config_(std::move(config)), freeMB_(config_.sdFreeMB) {
    // With a step of 0 the minute loop below would not end.
    if (config_.recordEveryMinutes < 1)
        config_.recordEveryMinutes = 60;
    if (config_.recordMinutes < 1)
        config_.recordMinutes = 1;
    if (config_.playbackSpeed < 1)
        config_.playbackSpeed = 1;
    std::tm today;
    localtime_r(&now, &today);
    for (int d : config_.recordDays) {
        for (int m = 0; m < 24 * 60; m += config_.recordEveryMinutes) {
            std::tm t = today;
            // mktime normalises fields out of range: minute 1380 of hour 0 becomes 23:00, and day
            // -1, from the 1st less 2, becomes the last but one of the month before.
            t.tm_mday -= d;
            t.tm_hour = 0;
            t.tm_min = m;
            t.tm_sec = 0;
            // Lets mktime work out whether summer time held on that day, which may differ from
            // today.
            t.tm_isdst = -1;
            time_t start = std::mktime(&t);
            // With 5-minute recordings, the one from 10:00 is left out at 10:03 and included from
            // 10:05.
            if (start + config_.recordMinutes * 60 > now)
                continue; // not recorded yet
            recordings_.push_back({start, static_cast<uint32_t>(config_.recordMinutes)});
        }
    }
    for (const RecordingSpec &r : config_.recordings) {
        std::tm t = today;
        t.tm_mday -= r.daysAgo;
        t.tm_hour = 0;
        t.tm_min = r.startMinute;
        t.tm_sec = 0;
        t.tm_isdst = -1;
        recordings_.push_back({std::mktime(&t), static_cast<uint32_t>(std::max(1, r.minutes))});
    }
    std::sort(recordings_.begin(), recordings_.end(),
              [](const Recording &a, const Recording &b) { return a.start < b.start; });
}

std::vector<zoctrl::SAvEvent_ZEB> CameraModel::eventsBetween(time_t from, time_t to,
                                                             size_t maxEvents) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<zoctrl::SAvEvent_ZEB> out;
    for (const Recording &r : recordings_) {
        if (out.size() >= maxEvents)
            break;
        // Only the start counts: a recording already running at from is left out.
        if (r.start >= from && r.start <= to)
            out.push_back({static_cast<uint32_t>(r.start), r.minutes});
    }
    return out;
}

bool CameraModel::findPlayback(time_t at, time_t *from, time_t *until) const {
    std::lock_guard<std::mutex> lock(mu_);
    for (const Recording &r : recordings_) {
        time_t end = r.start + static_cast<time_t>(r.minutes) * 60;
        // With a recording from 10:00 to 10:05, a request at 10:03 gets 10:03 to 10:05, and one at
        // 10:05 gets the whole of the next. The sort makes the first match the earliest.
        if (at < end) {
            *from = std::max(at, r.start);
            *until = end;
            return true;
        }
    }
    return false;
}

void CameraModel::formatCard() {
    std::lock_guard<std::mutex> lock(mu_);
    recordings_.clear();
    freeMB_ = config_.sdTotalMB;
}

uint32_t CameraModel::sdFreeMB() const {
    std::lock_guard<std::mutex> lock(mu_);
    return freeMB_;
}

size_t CameraModel::recordingCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return recordings_.size();
}

void CameraModel::ptz(uint8_t control) {
    // Codes: 1 up, 2 down, 3 left, 4 left-up, 5 left-down, 6 right, 7 right-up, 8 right-down.
    static const int dPan[] = {0, 0, 0, -1, -1, -1, 1, 1, 1};
    static const int dTilt[] = {0, 1, -1, 0, 1, -1, 0, 1, -1};
    std::lock_guard<std::mutex> lock(mu_);
    ptz_.lastControl = control;
    ++ptz_.commands;
    // Codes from 9 up would index past the tables; they are still counted and remembered. Code 0
    // moves nothing.
    if (control < 9) {
        ptz_.pan += dPan[control];
        ptz_.tilt += dTilt[control];
    }
}

PtzState CameraModel::ptzState() const {
    std::lock_guard<std::mutex> lock(mu_);
    return ptz_;
}

} // namespace camsim
