#pragma once
// The AV server's login check is a plain function without context, so each
// camera gets its own: one slot a camera, up to 32.

#include "morvik.h"

#include <functional>
#include <string>

namespace camsim {

constexpr int kMaxCameras = 32;

using LoginCheck = std::function<bool(const std::string &account, const std::string &password)>;

// Installs check for slot (0..31) and returns the function to hand to the
// server start; nullptr for a bad slot. An empty check refuses every login.
avServAuthFn installLoginCheck(int slot, LoginCheck check);
void removeLoginCheck(int slot);

} // namespace camsim
