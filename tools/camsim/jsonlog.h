#pragma once
// Machine-readable log: one JSON object a line, for tests to assert what a
// client sent. Thread-safe; each line is flushed as it is written. Like the
// AV library's log, a file that would grow beyond its limit is renamed to
// PATH.0 (replacing the one before) and a new one begun.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace camsim {

class JsonLog {
public:
    static constexpr uint64_t kDefaultMaxBytes = 10u * 1024 * 1024;
    // path "-" is standard output; an empty path logs nothing.
    bool open(const std::string &path, uint64_t maxBytes = kDefaultMaxBytes);
    ~JsonLog();

    struct Field {
        std::string key;
        std::string json; // already a JSON value
    };
    static Field str(const std::string &k, const std::string &v);
    static Field num(const std::string &k, long long v);
    static Field hex(const std::string &k, const uint8_t *data, size_t size);

    void write(const std::string &cam, const std::string &event, const std::vector<Field> &fields);
    bool enabled() const { return enabled_; }

    static std::string quote(const std::string &s);

private:
    std::mutex mu_;
    FILE *file_ = nullptr;
    std::atomic<bool> enabled_{false}; // opened (a failed rotation leaves it on, writing nothing)
    bool owned_ = false;
    std::string path_;
    uint64_t maxBytes_ = kDefaultMaxBytes;
    uint64_t size_ = 0;
};

} // namespace camsim
