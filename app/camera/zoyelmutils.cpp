#include "zoyelmutils.h"

#include "morvik.h"
#include "vexolink.h"

int ZoYELMUtils::initVEXO() {
    // Already initialised (-3) counts as success; sockets need no start-up here.
    VEXO_Initialize2(0);
    return 0;
}

int ZoYELMUtils::initAV(int maxChannels) {
    avInitialize(maxChannels);
    return 0;
}
