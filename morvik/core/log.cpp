/*
 * Appends formatted lines to one process-wide log file, opened by the first line that needs it and
 * then kept open. The path, limit, handle and byte count sit in a single state behind a mutex, so
 * a setPath call just closes the file and the next print opens the new one. The verbose flag is a
 * separate atomic, which lets callers test it without taking that lock.
 */
#include "log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace morvik::log {
namespace {

constexpr std::size_t kMaxPath = 256;

struct LogState {
    std::mutex mtx;
    bool off = false;
    std::string path; // empty: the default
    uint32_t limit = kDefaultLimit;
    std::FILE *file = nullptr;
    std::string openPath;
    uint64_t size = 0;
};

LogState &state() {
    static LogState s;
    return s;
}

std::atomic<int> g_verbose{-1}; // -1: not read from the environment yet

void closeFile(LogState &s) {
    if (s.file)
        std::fclose(s.file);
    s.file = nullptr;
    s.openPath.clear();
    s.size = 0;
}

bool openFile(LogState &s, const std::string &path) {
    s.file = std::fopen(path.c_str(), "a");
    if (!s.file)
        return false;
    s.openPath = path;
    long at = std::ftell(s.file);
    // An append stream may report position 0 until its first write, so the seek makes bytes from
    // earlier runs count towards the limit.
    if (at <= 0 && std::fseek(s.file, 0, SEEK_END) == 0)
        at = std::ftell(s.file);
    s.size = at > 0 ? static_cast<uint64_t>(at) : 0;
    return true;
}

} // namespace

void print(const char *fmt, ...) {
    char msg[kMaxMessage + 1];
    va_list ap;
    va_start(ap, fmt);
    // A longer message is cut to 252 bytes, yet the return value is its full length, so the length
    // is measured again from the buffer.
    int n = std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    std::size_t len = std::strlen(msg);
    while (len > 0 && (msg[len - 1] == '\n' || msg[len - 1] == '\r'))
        msg[--len] = '\0';

    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char line[kMaxMessage + 64];
    int lineLen = std::snprintf(line, sizeof line, "[%04d-%02d-%02d %02d:%02d:%02d %d] - %s\n",
                                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                tm.tm_sec, static_cast<int>(getpid()), msg);
    if (lineLen <= 0)
        return;

    LogState &s = state();
    std::lock_guard<std::mutex> lock(s.mtx);
    if (s.off)
        return;
    const std::string path = s.path.empty() ? kDefaultPath : s.path;
    if (s.file && s.openPath != path)
        closeFile(s);
    if (!s.file && !openFile(s, path))
        return;
    // With a limit of 1000 and 950 bytes written, a 60-byte line would reach 1010, so the file
    // rotates first. An empty file takes the line whatever its length.
    if (s.limit && s.size + static_cast<uint64_t>(lineLen) > s.limit && s.size > 0) {
        closeFile(s);
        const std::string old = path + ".0";
        // Removing the previous ".0" keeps a single old file.
        std::remove(old.c_str());
        std::rename(path.c_str(), old.c_str());
        if (!openFile(s, path))
            return;
    }
    if (std::fwrite(line, 1, static_cast<std::size_t>(lineLen), s.file) ==
        static_cast<std::size_t>(lineLen))
        s.size += static_cast<uint64_t>(lineLen);
    std::fflush(s.file);
}

void setPath(const char *path, uint32_t maxSize) {
    LogState &s = state();
    std::lock_guard<std::mutex> lock(s.mtx);
    s.limit = maxSize ? maxSize : kDefaultLimit;
    closeFile(s);
    if (!path) {
        s.off = true;
        return;
    }
    s.off = false;
    // An empty path selects the default file; a longer one is cut at 256 bytes.
    s.path.assign(path, strnlen(path, kMaxPath));
}

bool verbose() {
    int v = g_verbose.load(std::memory_order_relaxed);
    if (v < 0) {
        const char *env = std::getenv("MORVIK_LOG_VERBOSE");
        v = env && std::atoi(env) != 0 ? 1 : 0;
        g_verbose.store(v, std::memory_order_relaxed);
    }
    return v == 1;
}

void setVerbose(bool on) {
    g_verbose.store(on ? 1 : 0, std::memory_order_relaxed);
}

std::string currentPath() {
    LogState &s = state();
    std::lock_guard<std::mutex> lock(s.mtx);
    if (s.off)
        return {};
    return s.path.empty() ? kDefaultPath : s.path;
}

} // namespace morvik::log
