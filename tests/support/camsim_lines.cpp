/*
 * Locates the simulator and reads its start output. readCameraLines takes lines from the child
 * process and offers each to the ready parser first, then to the camera parser. Lines that fit
 * neither are skipped.
 */
#include "camsim_lines.h"

#include <chrono>
#include <cstdlib>

namespace {

// The leading space keeps a key from matching the tail of a longer one. The value runs to the next
// space or the line's end; an absent key gives "".
std::string lineField(const std::string &line, const std::string &key) {
    size_t at = line.find(" " + key + "=");
    if (at == std::string::npos)
        return "";
    at += key.size() + 2;
    return line.substr(at, line.find(' ', at) - at);
}

} // namespace

std::string camsimProgram() {
    const char *path = std::getenv("QUORRAL_CAMSIM");
    // A variable set to nothing counts as unset.
    return path && *path ? path : QUORRAL_CAMSIM_BUILT;
}

bool parseCamsimCameraLine(const std::string &line, CamsimCameraLine *out) {
    if (line.rfind("camera ", 0) != 0)
        return false;
    out->number = std::atoi(line.c_str() + 7);
    out->uid = lineField(line, "uid");
    out->password = lineField(line, "password");
    out->code = lineField(line, "code");
    return true;
}

int parseCamsimReadyLine(const std::string &line) {
    return line.rfind("ready ", 0) == 0 ? std::atoi(line.c_str() + 6) : -1;
}

bool readCameraLines(TestChild &child, std::vector<CamsimCameraLine> *out, int timeoutMs) {
    // One deadline covers all lines, so steady output cannot extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || !child.readLine(&line, int(left)))
            return false;
        const int ready = parseCamsimReadyLine(line);
        if (ready >= 0)
            return ready == int(out->size());
        CamsimCameraLine camera;
        if (parseCamsimCameraLine(line, &camera))
            out->push_back(camera);
    }
}
