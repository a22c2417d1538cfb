// Test entry of the cases whose tiles play sound: the process ends without
// the sound server's teardown (see pcmtestsupport.h).
#include "pcmtestsupport.h"

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    exitAfterSoundTests(RUN_ALL_TESTS());
}
