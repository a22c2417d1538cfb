#pragma once
// What an input's packet tap sees. The tap runs on the input's receive
// threads, so the record is read under its lock.

#include "zoplayerstages.h"

#include <mutex>
#include <vector>

class PacketTap {
public:
    struct Seen {
        int type;
        double time;
    };
    // Taken off again when the tap goes, also when a case ends early.
    ~PacketTap() {
        if (input)
            input->setPacketCallback(nullptr, nullptr);
    }
    void attach(ZoBasePlayerInput &in) {
        input = &in;
        in.setPacketCallback(this, &PacketTap::call);
    }
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> l(mu);
        return list;
    }
    size_t size() {
        std::lock_guard<std::mutex> l(mu);
        return list.size();
    }

private:
    static void call(void *user, ZoBasePlayerInputPacket *p) {
        auto *self = static_cast<PacketTap *>(user);
        std::lock_guard<std::mutex> l(self->mu);
        self->list.push_back({p->type, p->time});
    }
    ZoBasePlayerInput *input = nullptr;
    std::mutex mu;
    std::vector<Seen> list;
};
