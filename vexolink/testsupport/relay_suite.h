// A gtest base for suites whose cases all talk through one in-process relay:
// the relay starts before the suite's first case and stops after its last,
// and startSessionLayer() points this process's session layer at it and
// starts the layer for one case (the case's TearDown deinitialises it).
#pragma once

#include "relay_fixture.h"
#include "vexolink.h"
#include "vexolink_test.h"

#include <gtest/gtest.h>

namespace vexolink::test {

class RelaySuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { relay_ = new RelayFixture(); }
    static void TearDownTestSuite() {
        delete relay_;
        relay_ = nullptr;
    }
    static void startSessionLayer() {
        ASSERT_TRUE(relay_->ok());
        VEXO_Test_SetServer(relay_->address().c_str());
        ASSERT_EQ(VEXO_Initialize2(0), 0);
    }

    static inline RelayFixture *relay_ = nullptr;
};

} // namespace vexolink::test
