#pragma once
// Command line of the simulated camera.

#include "cameramodel.h"
#include "encoded.h"
#include "mediaclip.h"

#include <string>
#include <vector>

namespace camsim {

struct Options {
    int count = 1;
    std::string uidPrefix = "CAMSIM";
    int firstNumber = 1;
    std::string namePrefix = "Camera";
    std::vector<std::string> names; // --name, in camera order
    std::string pin;
    VideoSettings video;
    bool audio = true;
    AudioCodec audioCodec = AudioCodec::ALaw;
    std::string logPath;
    std::string server; // empty: VEXOLINK_SERVER or the default
    std::vector<std::string> faults;
    bool commands = true; // read commands from standard input
    bool gen2 = false;    // the second-generation server instead of the AV server calls
    int congestion = 0;   // its congestion mode
    bool dasa = false;
    CameraConfig base; // model, firmware, card, recordings... for every camera
    // Per camera, in camera order, the last one for the cameras after it
    // (--firmware and --quality with a comma list).
    std::vector<uint32_t> versions;
    std::vector<uint8_t> qualities;
};

// false with a message (or the help text, with *help set) in *error.
bool parseOptions(int argc, char **argv, Options *out, std::string *error, bool *help);

std::string usage();

// The configuration of camera n (0-based) from the options.
CameraConfig cameraConfig(const Options &o, int n);

} // namespace camsim
