#pragma once
// The simulated camera on the second-generation server, as a child process
// on the test's relay, and what it logged (one JSON object a line).

#include "camsim_lines.h"
#include "gen2_viewer.h"
#include "mediaclip.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace gen2test {

constexpr int kWidth = 320, kHeight = 180, kKeyInterval = 25;

struct Gen2Camera {
    // number: the camera's number in its UID, so cameras side by side differ.
    bool start(int number, int mode, const std::vector<std::string> &extra = {},
               const std::vector<std::string> &env = {}) {
        char dir[] = "/tmp/camsim-gen2-XXXXXX";
        if (!mkdtemp(dir))
            return false;
        logPath = std::string(dir) + "/log.jsonl";
        std::vector<std::string> argv = {
            camsimProgram(), "--gen2",
            "--congestion",  std::to_string(mode),
            "--first",       std::to_string(number),
            "--size",        std::to_string(kWidth) + "x" + std::to_string(kHeight),
            "--keyint",      std::to_string(kKeyInterval),
            "--log",         logPath};
        argv.insert(argv.end(), extra.begin(), extra.end());
        if (!child.start(argv, env))
            return false;
        std::vector<CamsimCameraLine> cams;
        if (!readCameraLines(child, &cams, 30000) || cams.size() != 1)
            return false;
        uid = cams[0].uid;
        password = cams[0].password;
        return true;
    }
    ~Gen2Camera() {
        if (child.started()) {
            child.write("quit\n");
            child.wait(15000);
        }
        if (!logPath.empty()) {
            std::remove(logPath.c_str());
            rmdir(logPath.substr(0, logPath.rfind('/')).c_str());
        }
    }

    std::vector<std::string> events(const std::string &event) const {
        std::ifstream in(logPath);
        std::vector<std::string> out;
        const std::string tag = "\"event\":\"" + event + "\"";
        for (std::string line; std::getline(in, line);)
            if (line.find(tag) != std::string::npos)
                out.push_back(line);
        return out;
    }
    static long long field(const std::string &line, const std::string &key) {
        const std::string k = "\"" + key + "\":";
        size_t at = line.find(k);
        return at == std::string::npos ? -999999 : std::atoll(line.c_str() + at + k.size());
    }
    // Frames the camera's send tasks dropped by age over its canals, by its
    // stats command; false when it gave no canal's line.
    bool agedFrames(long long *video, long long *audio) {
        *video = *audio = 0;
        if (!child.write("stats\n"))
            return false;
        int canals = 0;
        for (std::string line; (line = child.waitLine("", 5000)) != "end";) {
            if (line.empty())
                return false;
            if (line.rfind("stats ", 0) != 0)
                continue;
            const size_t v = line.find(" aged-video="), a = line.find(" aged-audio=");
            if (v == std::string::npos || a == std::string::npos)
                return false;
            ++canals;
            *video += std::atoll(line.c_str() + v + 12);
            *audio += std::atoll(line.c_str() + a + 12);
        }
        return canals > 0;
    }
    // The server's status codes in the order it reported them.
    std::vector<int> serverStatuses() const {
        std::vector<int> out;
        for (const std::string &l : events("m2-status"))
            out.push_back(static_cast<int>(field(l, "status")));
        return out;
    }

    TestChild child;
    std::string uid, password, logPath;
};

// The frames the camera loops, made as it makes them.
inline std::vector<Gen2Viewer::Frame> cameraFrames() {
    camsim::VideoSettings s;
    s.width = kWidth;
    s.height = kHeight;
    s.keyInterval = kKeyInterval;
    camsim::VideoClip clip;
    std::string error;
    std::vector<Gen2Viewer::Frame> out;
    if (!camsim::buildSyntheticClip(s, "Camera 1", 0, &clip, &error))
        return out;
    for (const camsim::EncodedFrame &f : clip.frames)
        out.push_back({f.data, f.key});
    return out;
}

// Codes in the order given, each once, with others allowed between them.
inline bool inOrder(const std::vector<int> &seen, const std::vector<int> &want) {
    size_t i = 0;
    for (int s : seen)
        if (i < want.size() && s == want[i])
            ++i;
    return i == want.size();
}

} // namespace gen2test
