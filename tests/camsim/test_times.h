/*
 * Builds local times counted back from today and converts them to the message types of the camera
 * protocol.
 */
#pragma once
// Local times relative to today, in the camera's calendar terms.

#include "zoctrlmsg.h"

#include <ctime>

inline time_t localAt(int daysAgo, int hour, int minute, int second = 0) {
    time_t now = time(nullptr);
    std::tm t;
    localtime_r(&now, &t);
    // May reach zero or below; mktime normalises it, so day 1 minus 1 becomes the last day of the
    // month before.
    t.tm_mday -= daysAgo;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // Lets mktime work out whether daylight saving applies on that day.
    t.tm_isdst = -1;
    return mktime(&t);
}

inline zoctrl::STimeDay dayTime(time_t at) {
    std::tm t;
    localtime_r(&at, &t);
    return zoctrl::STimeDay::fromTm(t);
}

inline zoctrl::Bytes listRangeRequest(time_t from, time_t to) {
    zoctrl::SMsgAVIoctrlListEventReq_ZEB req;
    req.startTime = dayTime(from);
    req.endTime = dayTime(to);
    return req.encode();
}
