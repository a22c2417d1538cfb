#pragma once
// The simulated camera's program as the tests and benchmarks start it: where
// it is, and the lines it prints at start, one "camera N uid=... password=...
// code=... name="..."" a camera, then "ready N".

#include "test_child.h"

#include <string>
#include <vector>

struct CamsimCameraLine {
    int number = 0;
    std::string uid, password, code;
};

// $QUORRAL_CAMSIM when it is set, else the program of this build.
std::string camsimProgram();

// A "camera N ..." line; false for any other line.
bool parseCamsimCameraLine(const std::string &line, CamsimCameraLine *out);
// N of a "ready N" line, -1 for any other line.
int parseCamsimReadyLine(const std::string &line);

// Reads the start lines up to "ready"; false when it does not come within
// timeoutMs or counts other cameras than were listed.
bool readCameraLines(TestChild &child, std::vector<CamsimCameraLine> *out, int timeoutMs = 30000);
