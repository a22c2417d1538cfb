/*
 * Turns the command line into an Options record and that record into one CameraConfig a camera.
 * parseOptions walks the arguments once, checking each value by itself, and leaves the rules that
 * join several options until the end, so their order on the command line doesn't matter.
 * cameraConfig then copies the shared base settings and overlays what differs by camera: UID,
 * name, version, quality and addresses. The small parsers at the top report failure by returning
 * false, and the caller words the message.
 */
#include "options.h"

#include "faults.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace camsim {

namespace {

// The whole string has to be a decimal number in lo..hi: "12x" fails because strtol stops at the
// x, and an empty string needs its own test because there *end is already the terminator. *out is
// untouched on failure, so a default survives.
bool toInt(const std::string &s, long lo, long hi, int *out) {
    char *end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end != '\0' || v < lo || v > hi)
        return false;
    *out = static_cast<int>(v);
    return true;
}

// Empty items in the middle are kept, but a trailing comma adds none: "1,,2" gives three items and
// "1," gives one. An empty string gives an empty list, which the callers have to test for.
std::vector<std::string> splitList(const std::string &s) {
    std::vector<std::string> items;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, ','))
        items.push_back(item);
    return items;
}

// Replaces the list rather than adding to it. "none" leaves it empty, and a bad item returns false
// with the earlier ones already stored.
bool toDays(const std::string &s, std::vector<int> *out) {
    out->clear();
    if (s == "none")
        return true;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, ',')) {
        int d;
        if (!toInt(item, 0, 3650, &d))
            return false;
        out->push_back(d);
    }
    return true;
}

bool toVersion(const std::string &s, uint32_t *out) {
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(s.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 ||
        c > 255 || d > 255)
        return false;
    *out = (a << 24) | (b << 16) | (c << 8) | d;
    return true;
}

// An empty string passes, so the caller tests for that separately.
bool validUidPart(const std::string &s) {
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

} // namespace

std::string usage() {
    std::string faults;
    // The names come from faultNames(), so the help text follows the list of faults without being
    // edited here.
    for (const auto &n : faultNames())
        faults += " " + n;
    return "usage: quorral-camsim [options]\n"
           "  --count N            cameras in this process, 1..32 (1)\n"
           "  --uid-prefix P       UIDs are P followed by digits, 20 characters (CAMSIM)\n"
           "  --first N            number of the first camera in its UID (1)\n"
           "  --name NAME          name of the next camera (repeatable; else \"Camera N\")\n"
           "  --pin DIGITS         0..4 digit PIN in every device code (none)\n"
           "  --codec C            h264, h265 or mjpeg (h264)\n"
           "  --size WxH           picture size (640x360)\n"
           "  --fps N              frames a second, 1..60 (25)\n"
           "  --keyint N           frames between key frames (50)\n"
           "  --video-file PATH    send the video stream of this file, looped\n"
           "  --audio A            alaw, aac or none (alaw)\n"
           "  --model TEXT         model name (CAMSIM-PT1)\n"
           "  --firmware A.B.C.D   firmware version (1.2.3.4); a comma list gives one a camera\n"
           "  --no-ptz             report a camera without pan and tilt\n"
           "  --quality N          stream quality reported, 0..255 (1); a comma list: one a "
           "camera\n"
           "  --sd-total MB        SD-card size (30000; 0: no card)\n"
           "  --sd-free MB         free SD-card space (12000)\n"
           "  --record-days LIST   days before today with recordings, e.g. 0,1,2 or none\n"
           "  --record-every MIN   a recording starts every MIN minutes (60)\n"
           "  --record-minutes MIN length of each recording (5)\n"
           "  --recording D@HH:MM+N one more recording, D days ago at HH:MM, N minutes\n"
           "                       long (repeatable)\n"
           "  --playback-speed N   a recorded minute plays in 60/N seconds (1)\n"
           "  --time-offset MIN    clock offset reported to clients (0)\n"
           "  --ssid TEXT          Wi-Fi network reported (camsim-net)\n"
           "  --server HOST:PORT   relay server (else VEXOLINK_SERVER, else 127.0.0.1:32100)\n"
           "  --log PATH           JSON-lines log of control messages and connections (- stdout)\n"
           "  --fault NAME         switch a fault on for every camera (repeatable):\n"
           "                      " +
           faults +
           "\n"
           "  --no-commands        do not read commands from standard input\n"
           "  --gen2               run on the second-generation server (one camera; no\n"
           "                       recordings)\n"
           "  --congestion N       its congestion mode, 0..4 (0)\n"
           "  --dasa               adaptive sending on: the bit rate follows the level\n"
           "Commands on standard input (CAM is a camera number, a UID or all):\n"
           "  fault CAM NAME on|off    drop CAM    rate KBPS    stats    status    quit\n";
}

// Returns false both for an error and for help; *help tells them apart, and *error carries the
// message or the usage text. *o is filled as the arguments are read, so after a failure it may
// hold some of them. A repeated option replaces its earlier value, except --name, --recording and
// --fault, which add to a list.
bool parseOptions(int argc, char **argv, Options *o, std::string *error, bool *help) {
    *help = false;
    o->base.ssid = "camsim-net";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument and moves i past it, so that the loop doesn't read the value as
        // an option. The value is taken as it stands, even when it begins with a dash, which is
        // what lets --time-offset -60 work.
        auto value = [&](std::string *v) {
            if (i + 1 >= argc) {
                *error = a + " needs a value";
                return false;
            }
            *v = argv[++i];
            return true;
        };
        std::string v;
        int n = 0;
        if (a == "--help" || a == "-h") {
            *help = true;
            *error = usage();
            return false;
        } else if (a == "--no-ptz") {
            o->base.deviceType = 0;
        } else if (a == "--gen2") {
            o->gen2 = true;
        } else if (a == "--dasa") {
            o->dasa = true;
        } else if (a == "--no-commands") {
            // Options without a value have to be tested above this call, because it consumes the
            // following argument. A new switch placed further down would swallow the option after
            // it.
            o->commands = false;
        } else if (!value(&v)) {
            if (error->empty())
                *error = "unknown option " + a;
            return false;
        } else if (a == "--count") {
            if (!toInt(v, 1, 32, &o->count))
                return *error = "--count takes 1..32", false;
        } else if (a == "--uid-prefix") {
            // At most 14 characters leave six of the 20 in a UID for the number.
            if (v.empty() || v.size() > 14 || !validUidPart(v))
                return *error = "--uid-prefix takes 1..14 of A-Z and 0-9", false;
            o->uidPrefix = v;
        } else if (a == "--first") {
            if (!toInt(v, 0, 999999, &o->firstNumber))
                return *error = "--first takes 0..999999", false;
        } else if (a == "--name") {
            o->names.push_back(v);
        } else if (a == "--pin") {
            // An empty PIN is accepted and means none, as find_first_not_of finds nothing to
            // object to.
            if (v.size() > 4 || v.find_first_not_of("0123456789") != std::string::npos)
                return *error = "--pin takes 0 to 4 digits", false;
            o->pin = v;
        } else if (a == "--codec") {
            if (!parseVideoCodec(v, &o->video.codec))
                return *error = "--codec takes h264, h265 or mjpeg", false;
        } else if (a == "--size") {
            int w, h;
            char x, tail;
            // "640x360" converts exactly three items; the fourth, %c, is there to catch text after
            // the height. Both sides have to be even because 4:2:0 video stores colour at half the
            // width and height.
            if (std::sscanf(v.c_str(), "%d%c%d%c", &w, &x, &h, &tail) != 3 || x != 'x' || w < 16 ||
                h < 16 || w > 3840 || h > 2160 || (w & 1) || (h & 1))
                return *error = "--size takes even WxH from 16x16 to 3840x2160", false;
            o->video.width = w;
            o->video.height = h;
        } else if (a == "--fps") {
            if (!toInt(v, 1, 60, &o->video.fps))
                return *error = "--fps takes 1..60", false;
        } else if (a == "--keyint") {
            if (!toInt(v, 1, 600, &o->video.keyInterval))
                return *error = "--keyint takes 1..600", false;
        } else if (a == "--video-file") {
            o->video.file = v;
        } else if (a == "--audio") {
            if (v == "none")
                o->audio = false;
            else if (!parseAudioCodec(v, &o->audioCodec))
                return *error = "--audio takes alaw, aac or none", false;
        } else if (a == "--model") {
            o->base.model = v;
        } else if (a == "--firmware") {
            // The list is emptied first, so a second --firmware replaces the first one instead of
            // extending it.
            o->versions.clear();
            for (const std::string &item : splitList(v)) {
                uint32_t version = 0;
                if (!toVersion(item, &version))
                    return *error = "--firmware takes A.B.C.D[,A.B.C.D...]", false;
                o->versions.push_back(version);
            }
            if (o->versions.empty())
                return *error = "--firmware takes A.B.C.D[,A.B.C.D...]", false;
            // The first entry also becomes the shared default; cameraConfig picks each camera's
            // own from the list.
            o->base.version = o->versions.front();
        } else if (a == "--quality") {
            o->qualities.clear();
            for (const std::string &item : splitList(v)) {
                // n is only a holding place here: the range 0..255 is checked before the value is
                // narrowed to a byte.
                if (!toInt(item, 0, 255, &n))
                    return *error = "--quality takes 0..255[,N...]", false;
                o->qualities.push_back(static_cast<uint8_t>(n));
            }
            if (o->qualities.empty())
                return *error = "--quality takes 0..255[,N...]", false;
            o->base.quality = o->qualities.front();
        } else if (a == "--sd-total") {
            if (!toInt(v, 0, 0x7FFFFFFF, &n))
                return *error = "--sd-total takes MB", false;
            o->base.sdTotalMB = static_cast<uint32_t>(n);
        } else if (a == "--sd-free") {
            if (!toInt(v, 0, 0x7FFFFFFF, &n))
                return *error = "--sd-free takes MB", false;
            o->base.sdFreeMB = static_cast<uint32_t>(n);
        } else if (a == "--record-days") {
            if (!toDays(v, &o->base.recordDays))
                return *error = "--record-days takes a list like 0,1,2 or none", false;
        } else if (a == "--record-every") {
            if (!toInt(v, 1, 1440, &o->base.recordEveryMinutes))
                return *error = "--record-every takes 1..1440 minutes", false;
        } else if (a == "--record-minutes") {
            if (!toInt(v, 1, 1440, &o->base.recordMinutes))
                return *error = "--record-minutes takes 1..1440", false;
        } else if (a == "--recording") {
            RecordingSpec r;
            int hh = 0, mm = 0;
            char tail;
            // Four conversions are wanted and a fifth means trailing text. "2@07:30+10" gives two
            // days ago, startMinute 7 * 60 + 30 = 450 and ten minutes. The length may run past
            // midnight, since only the start is held to one day.
            if (std::sscanf(v.c_str(), "%d@%d:%d+%d%c", &r.daysAgo, &hh, &mm, &r.minutes, &tail) !=
                    4 ||
                r.daysAgo < 0 || r.daysAgo > 3650 || hh < 0 || hh > 23 || mm < 0 || mm > 59 ||
                r.minutes < 1 || r.minutes > 100000)
                return *error = "--recording takes D@HH:MM+N", false;
            r.startMinute = hh * 60 + mm;
            o->base.recordings.push_back(r);
        } else if (a == "--playback-speed") {
            if (!toInt(v, 1, 600, &o->base.playbackSpeed))
                return *error = "--playback-speed takes 1..600", false;
        } else if (a == "--time-offset") {
            if (!toInt(v, -1440, 1440, &n))
                return *error = "--time-offset takes -1440..1440 minutes", false;
            o->base.timeOffsetMinutes = n;
        } else if (a == "--ssid") {
            o->base.ssid = v;
        } else if (a == "--server") {
            o->server = v;
        } else if (a == "--congestion") {
            if (!toInt(v, 0, 4, &o->congestion))
                return *error = "--congestion takes 0..4", false;
        } else if (a == "--log") {
            o->logPath = v;
        } else if (a == "--fault") {
            Fault f;
            // f serves only to check the name, so that a typing error stops the program at the
            // start; the list keeps the text.
            if (!parseFault(v, &f))
                return *error = "unknown fault " + v, false;
            o->faults.push_back(v);
        } else {
            *error = "unknown option " + a;
            return false;
        }
    }
    // The second-generation server is one per process.
    if (o->gen2 && o->count != 1)
        return *error = "--gen2 runs one camera (--count 1)", false;
    if (!o->gen2 && (o->dasa || o->congestion != 0))
        return *error = "--congestion and --dasa need --gen2", false;
    // Lowered silently instead of refused: --sd-total 0 alone would otherwise clash with the
    // default free space and make the user give --sd-free as well.
    if (o->base.sdFreeMB > o->base.sdTotalMB)
        o->base.sdFreeMB = o->base.sdTotalMB;
    return true;
}

// n counts from 0 and should be below the camera count; the number shown to people is n + 1.
CameraConfig cameraConfig(const Options &o, int n) {
    CameraConfig c = o.base;
    c.index = n;
    // Prefix (at most 14) and number (at most 6 digits) always fit in 20.
    std::string digits = std::to_string(o.firstNumber + n);
    // Zeros fill the gap between prefix and number. With prefix CAMSIM, first number 1 and n = 0,
    // the number takes one character and 20 - 6 - 1 = 13 zeros go between. The subtraction is
    // unsigned, so prefix and number together must not exceed 20 characters.
    c.uid = o.uidPrefix + std::string(20 - o.uidPrefix.size() - digits.size(), '0') + digits;
    c.pin = o.pin;
    if (!o.versions.empty())
        c.version = o.versions[std::min(static_cast<size_t>(n), o.versions.size() - 1)];
    if (!o.qualities.empty())
        c.quality = o.qualities[std::min(static_cast<size_t>(n), o.qualities.size() - 1)];
    // Names don't repeat like the lists above: cameras beyond the last --name get the prefix and
    // their number, so two names and three cameras end with number 3.
    c.name = static_cast<size_t>(n) < o.names.size() ? o.names[static_cast<size_t>(n)]
                                                     : o.namePrefix + " " + std::to_string(n + 1);
    char buf[32];
    // With n in 0..31 the last part of the address runs from 10 to 41, and the last byte of the
    // MAC below from 01 to 20 in hexadecimal, so both differ between the cameras of one process.
    // Another process starts again from the same values, whatever --first says.
    std::snprintf(buf, sizeof buf, "192.168.50.%d", 10 + n);
    c.ip = buf;
    std::snprintf(buf, sizeof buf, "02:00:5E:00:00:%02X", n + 1);
    c.mac = buf;
    return c;
}

} // namespace camsim
