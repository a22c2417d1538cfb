// Limits on password guessing at the server: answers to a source that keeps
// failing come ever more slowly, across its sessions. Per-session rules
// (a refusal sticks; a few refusals end the server start) live with the login.
#pragma once

#include <cstdint>
#include <string>

namespace morvik {

// Refusals on one channel before the server start ends.
constexpr int kMaxLoginRefusals = 3;
// After a refusal, the next new login on the same channel is answered no
// sooner than this many ms times the refusals so far.
constexpr uint32_t kRefusalSpacingMs = 1000;

// Whether a new login from source (the peer's IP text) may be checked at
// nowMs; when not, *waitMs tells how long it still has to wait.
bool loginAllowed(const std::string &source, uint32_t nowMs, uint32_t *waitMs);
// Counts a checked login of source.
void noteLoginResult(const std::string &source, bool accepted, uint32_t nowMs);
// Forgets every source (library set-up).
void resetLoginLimits();

} // namespace morvik
