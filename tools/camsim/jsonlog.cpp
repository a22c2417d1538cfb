/*
 * Appends one JSON object a line to a file or to standard output. The static builders turn a key
 * and a value into a Field whose json part is finished text; write joins those behind the time,
 * camera and event, and takes the mutex only to rotate and write. open has to succeed first: until
 * then write returns at once.
 */
#include "jsonlog.h"

#include "camclock.h"

#include <ctime>
#include <sys/time.h>

namespace camsim {

bool JsonLog::open(const std::string &path, uint64_t maxBytes) {
    std::lock_guard<std::mutex> lock(mu_);
    if (path.empty())
        return true;
    // Standard output stays unowned, so it is neither closed by the destructor nor rotated.
    if (path == "-") {
        file_ = stdout;
        enabled_ = true;
        return true;
    }
    file_ = std::fopen(path.c_str(), "a");
    owned_ = file_ != nullptr;
    path_ = path;
    maxBytes_ = maxBytes;
    if (file_) {
        // What an earlier run left in the file counts towards the limit.
        std::fseek(file_, 0, SEEK_END);
        const long at = std::ftell(file_);
        size_ = at > 0 ? static_cast<uint64_t>(at) : 0;
        enabled_ = true;
    }
    return file_ != nullptr;
}

JsonLog::~JsonLog() {
    if (owned_ && file_)
        std::fclose(file_);
}

std::string JsonLog::quote(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

JsonLog::Field JsonLog::str(const std::string &k, const std::string &v) {
    return {k, quote(v)};
}

JsonLog::Field JsonLog::num(const std::string &k, long long v) {
    return {k, std::to_string(v)};
}

JsonLog::Field JsonLog::hex(const std::string &k, const uint8_t *data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string s = "\"";
    for (size_t i = 0; i < size; ++i) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return {k, s + "\""};
}

void JsonLog::write(const std::string &cam, const std::string &event,
                    const std::vector<Field> &fields) {
    if (!enabled())
        return;
    timeval tv;
    gettimeofday(&tv, nullptr);
    std::tm tm;
    gmtime_r(&tv.tv_sec, &tm);
    char when[96];
    std::snprintf(when, sizeof when, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(tv.tv_usec / 1000));
    std::string line = "{\"time\":" + quote(when) + ",\"mono_ms\":" +
                       std::to_string(CamClock::monotonicMs(CamClock::Steady::now())) +
                       ",\"cam\":" + quote(cam) + ",\"event\":" + quote(event);
    // f.json goes in unquoted, so a hand-built Field has to hold valid JSON.
    for (const Field &f : fields)
        line += "," + quote(f.key) + ":" + f.json;
    line += "}\n";
    std::lock_guard<std::mutex> lock(mu_);
    if (!file_)
        return;
    // The size_ > 0 test lets a line longer than the limit into an empty file. With a limit of
    // 1000 and 950 bytes written, a 50-byte line still fits and a 51-byte one rotates.
    if (owned_ && maxBytes_ && size_ > 0 && size_ + line.size() > maxBytes_) {
        std::fclose(file_);
        const std::string old = path_ + ".0";
        std::remove(old.c_str());
        std::rename(path_.c_str(), old.c_str());
        file_ = std::fopen(path_.c_str(), "a");
        size_ = 0;
        if (!file_) {
            owned_ = false;
            return;
        }
    }
    if (std::fputs(line.c_str(), file_) >= 0)
        size_ += line.size();
    std::fflush(file_);
}

} // namespace camsim
