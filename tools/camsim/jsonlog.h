#pragma once
// Machine-readable log: one JSON object a line, for tests to assert what a
// client sent. Thread-safe; each line is flushed as it is written.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace camsim {

class JsonLog {
public:
    // path "-" is standard output; an empty path logs nothing.
    bool open(const std::string &path);
    ~JsonLog();

    struct Field {
        std::string key;
        std::string json; // already a JSON value
    };
    static Field str(const std::string &k, const std::string &v);
    static Field num(const std::string &k, long long v);
    static Field hex(const std::string &k, const uint8_t *data, size_t size);

    void write(const std::string &cam, const std::string &event, const std::vector<Field> &fields);
    bool enabled() const { return file_ != nullptr; }

    static std::string quote(const std::string &s);

private:
    std::mutex mu_;
    FILE *file_ = nullptr;
    bool owned_ = false;
};

} // namespace camsim
