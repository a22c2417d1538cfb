#pragma once
// The lines quorral-camsim prints at start: one "camera N uid=... password=...
// code=... name="..."" a camera, then "ready N".

#include "child.h"

#include <cstdlib>
#include <string>
#include <vector>

struct CamsimCameraLine {
    int number = 0;
    std::string uid, password, code;
};

inline std::string lineField(const std::string &line, const std::string &key) {
    size_t at = line.find(key + "=");
    if (at == std::string::npos)
        return "";
    at += key.size() + 1;
    return line.substr(at, line.find(' ', at) - at);
}

// false when "ready" does not come within timeoutMs or the counts differ.
inline bool readCameraLines(Child &child, std::vector<CamsimCameraLine> *out,
                            int timeoutMs = 30000) {
    std::string line;
    while (child.readLine(&line, timeoutMs)) {
        if (line.rfind("ready ", 0) == 0)
            return std::atoi(line.c_str() + 6) == static_cast<int>(out->size());
        if (line.rfind("camera ", 0) == 0)
            out->push_back({std::atoi(line.c_str() + 7), lineField(line, "uid"),
                            lineField(line, "password"), lineField(line, "code")});
    }
    return false;
}
