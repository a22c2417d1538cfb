// The library's log file. One line per event in the form
// "[YYYY-MM-DD hh:mm:ss pid] - message". The file stays open (flushed per
// line), rotates to "<path>.0" at its size limit, and is written under a lock.
// Lines for every poll and packet go through MV_VLOG and are off unless the
// verbose level is on. Never log passwords, accounts, UIDs or packet bytes.
#pragma once

#include <cstdint>
#include <string>

namespace morvik::log {

constexpr uint32_t kDefaultLimit = 10u * 1024 * 1024;
constexpr std::size_t kMaxMessage = 252;
constexpr const char *kDefaultPath = "log_morvik.txt";

void print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// path null: logging off. maxSize 0: the default limit.
void setPath(const char *path, uint32_t maxSize);
bool verbose();
void setVerbose(bool on);
// The file lines go to now (empty when logging is off).
std::string currentPath();

} // namespace morvik::log

#define MV_LOG(...) ::morvik::log::print(__VA_ARGS__)
#define MV_VLOG(...)                                                                               \
    do {                                                                                           \
        if (::morvik::log::verbose())                                                              \
            ::morvik::log::print(__VA_ARGS__);                                                     \
    } while (0)
