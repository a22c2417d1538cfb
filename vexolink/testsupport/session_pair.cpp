/*
 * Builds a connected pair by running the blocking accept on a second thread while the calling
 * thread connects.
 */
#include "session_pair.h"

#include "vexolink.h"

#include <thread>

namespace vexolink::test {

SessionPair openSessionPair(const std::string &uid, bool login, int acceptMs) {
    SessionPair p;
    if (login) {
        p.login = VEXO_Device_Login(uid.c_str(), nullptr, nullptr);
        if (p.login != 0)
            return p;
    }
    int device = -1;
    std::thread acceptor([&] { VEXO_Accept_ByUID(uid.c_str(), &device, acceptMs, nullptr); });
    p.client = VEXO_Get_SessionID();
    p.connect = VEXO_Connect_ByUID_Parallel(uid.c_str(), p.client);
    // The acceptor writes device through a reference, so it must have ended before the value is
    // read.
    acceptor.join();
    p.device = device;
    return p;
}

} // namespace vexolink::test
