/*
 * Lets a test play the viewer against a camera: connect() stores a session number, login() opens
 * an AV channel on it, and send(), await() and ask() exchange control messages over that channel.
 * They must be called in this order, as each step uses the number stored by the one before.
 * close() gives both up, after which connect() can start again.
 */
#pragma once
// A plain client of a simulated camera: a session by UID, an AV channel
// login, control messages and their replies.

#include "morvik.h"
#include "vexolink.h"
#include "zoctrlmsg.h"

#include <chrono>
#include <string>

struct CamsimReply {
    int result = AV_ER_TIMEOUT; // bytes, or the failure
    uint32_t type = 0;
    zoctrl::Bytes payload;
};

class CamsimClient {
public:
    ~CamsimClient() { close(); }

    int connect(const std::string &uid) {
        sid_ = VEXO_Get_SessionID();
        if (sid_ < 0)
            return sid_;
        int r = VEXO_Connect_ByUID_Parallel(uid.c_str(), sid_);
        if (r < 0) {
            sid_ = -1;
            return r;
        }
        sid_ = r;
        return r;
    }
    // The AV channel login on session channel `channel`.
    int login(const std::string &password, unsigned timeoutSec = 3, int channel = 0) {
        uint32_t service = 0;
        int resend = 0;
        int idx = avClientStart2(sid_, "admin", password.c_str(), timeoutSec, &service,
                                 static_cast<uint8_t>(channel), &resend);
        // Only channel 0 becomes the one for control messages. For other channels the caller gets
        // the index and has to stop it, as close() does not know it.
        if (channel == 0)
            index_ = idx;
        return idx;
    }
    int send(uint32_t type, const zoctrl::Bytes &payload = zoctrl::zeroPayload()) {
        return avSendIOCtrl(index_, type, payload.data(), static_cast<uint32_t>(payload.size()));
    }
    // The next reply of `type` within timeoutMs, skipping others.
    CamsimReply await(uint32_t type, int timeoutMs = 3000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        CamsimReply r;
        while (std::chrono::steady_clock::now() < deadline) {
            uint8_t buf[1024];
            uint32_t t = 0;
            // Waits in slices of 200 ms, so the deadline can be overrun by about one slice.
            int n = avRecvIOCtrl(index_, &t, buf, sizeof buf, 200);
            if (n == AV_ER_TIMEOUT)
                continue;
            r.result = n;
            if (n < 0)
                return r;
            if (t != type)
                continue;
            r.type = t;
            r.payload.assign(buf, buf + n);
            return r;
        }
        // A skipped message has left its size in result, which would look like success.
        r.result = AV_ER_TIMEOUT;
        return r;
    }
    CamsimReply ask(uint32_t request, uint32_t reply,
                    const zoctrl::Bytes &payload = zoctrl::zeroPayload()) {
        int s = send(request, payload);
        if (s < 0) {
            CamsimReply r;
            r.result = s;
            return r;
        }
        return await(reply);
    }
    void close() {
        // The channel goes before the session that carries it. Resetting both numbers makes a
        // second call, or the destructor's, do nothing.
        if (index_ >= 0) {
            avClientStop(index_);
            index_ = -1;
        }
        if (sid_ >= 0) {
            VEXO_Session_Close(sid_);
            sid_ = -1;
        }
    }
    int sid() const { return sid_; }
    int index() const { return index_; }

private:
    int sid_ = -1;
    int index_ = -1;
};
