#pragma once
// All cameras of the process, and the commands that switch their faults.

#include "camera.h"
#include "options.h"
#include "vexolink_test.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace camsim {

class Fleet {
public:
    explicit Fleet(const Options &options) : options_(options) {}
    ~Fleet();

    // Encodes the media, starts the libraries and the cameras.
    bool start(std::string *error);
    void stop();

    // One command line ("fault 2 silent on", "drop all", "rate 300", "status"); the answer
    // goes to out. Returns false for "quit".
    bool command(const std::string &line, std::ostream &out);

    size_t size() const { return cameras_.size(); }
    Camera &camera(size_t i) { return *cameras_[i]; }
    const std::vector<std::string> &deviceCodes() const { return codes_; }
    JsonLog &log() { return log_; }

private:
    std::vector<Camera *> select(const std::string &which);
    void applyProcessFaults();

    Options options_;
    JsonLog log_;
    std::vector<std::unique_ptr<Camera>> cameras_;
    std::vector<std::string> codes_;
    bool libraries_ = false;
    VexoFaultConfig baseFaults_{};
    bool baseFaultsKept_ = false;
    int rateKbps_ = -1; // the "rate" command's; -1: as the environment has it
};

} // namespace camsim
