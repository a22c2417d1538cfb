// One client/device session pair through this process's server (with
// RelaySuite, relay_suite.h):
//
//   class MyTest : public vexolink::test::RelaySuite {
//       void SetUp() override {
//           ASSERT_NO_FATAL_FAILURE(startSessionLayer());
//           const vexolink::test::SessionPair p = vexolink::test::openSessionPair(uid);
//           ASSERT_TRUE(p.ok());
//       }
//   };
#pragma once

#include <string>

namespace vexolink::test {

struct SessionPair {
    int login = 0;    // the device login's result (0 when not asked)
    int connect = -1; // the client's connect result: the client's id on success
    int client = -1;
    int device = -1;
    bool ok() const { return login == 0 && connect == client && client >= 0 && device >= 0; }
};

// Logs uid in as a device (when login), connects a client to it and accepts
// the device's end, waiting up to acceptMs for it. Stops after a failed login.
SessionPair openSessionPair(const std::string &uid, bool login = true, int acceptMs = 5000);

} // namespace vexolink::test
