#pragma once

// The receive rate after one window: half the old rate plus half the
// window's rate, in bytes a second.
int zoNextReceiveRate(int speed, long long bytes, long long elapsedUs);
