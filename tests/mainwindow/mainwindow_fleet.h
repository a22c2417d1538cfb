#pragma once
// Simulated cameras in the test process that stream small pictures, on the
// in-process relay.

#include "fleet.h"
#include "online_env.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace mwtest {

inline camsim::Options fleetOptions(int count, const char *uidPrefix, int firstNumber, int width,
                                    int height) {
    camsim::Options options;
    options.count = count;
    options.uidPrefix = uidPrefix;
    options.firstNumber = firstNumber;
    options.commands = false;
    options.server = online::relayAddress();
    options.video.width = width;
    options.video.height = height;
    options.video.keyInterval = 25;
    return options;
}

// Starts a fleet into fleet (the test fails when it does not start).
inline void startFleet(const camsim::Options &options, std::unique_ptr<camsim::Fleet> &fleet) {
    fleet = std::make_unique<camsim::Fleet>(options);
    std::string err;
    ASSERT_TRUE(fleet->start(&err)) << err;
}

} // namespace mwtest
