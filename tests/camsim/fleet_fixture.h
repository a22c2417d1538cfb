/*
 * Sets up a relay, the options of a one-camera fleet and a client for each test. SetUp() only
 * prepares the options, so a test can change them before startFleet() builds the fleet from them.
 * connectAndLogin(), cam() and faults() use the running fleet and therefore come after
 * startFleet().
 */
#pragma once
// One small camera on an in-process relay and a client for it.

#include "camsim_client.h"
#include "fleet.h"
#include "relay_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

class CamsimFleetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(relay.ok());
        options.count = 1;
        options.commands = false;
        options.server = relay.address();
        options.video.width = 320;
        options.video.height = 180;
        options.video.keyInterval = 25;
        options.base.recordDays = {1};
    }
    void TearDown() override {
        // The client closes before the camera it talks to stops. The fleet is null when a test
        // never started it.
        client.close();
        if (fleet)
            fleet->stop();
    }
    void startFleet() {
        fleet = std::make_unique<camsim::Fleet>(options);
        std::string err;
        ASSERT_TRUE(fleet->start(&err)) << err;
    }
    void connectAndLogin() {
        ASSERT_GE(client.connect(cam().uid), 0);
        ASSERT_GE(client.login(cam().password), 0);
    }
    const camsim::CameraConfig &cam() { return fleet->camera(0).config(); }
    camsim::FaultSet &faults() { return fleet->camera(0).faults(); }

    vexolink::test::RelayFixture relay;
    camsim::Options options;
    std::unique_ptr<camsim::Fleet> fleet;
    CamsimClient client;
};
