/*
 * Blends each window's throughput into a running receive rate.
 */
#include "zoreceiverate.h"

int zoNextReceiveRate(int speed, long long bytes, long long elapsedUs) {
    if (elapsedUs <= 0)
        return speed;
    // With speed 1000 and 3000 bytes in 2000000 us this gives 500 + 750 = 1250.
    return int(speed / 2 + (double(bytes) / (double(elapsedUs) / 1000000.0)) / 2);
}
