// Datagrams collected on one thread and sent with one sendmmsg.
#pragma once

#include "wire.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexolink {
namespace net {

class SendBatch {
public:
    static constexpr int kSlots = 64;
    static constexpr size_t kSlotSize = wire::kMaxDatagram + 64;

    SendBatch();
    bool full() const { return count_ == kSlots; }
    bool empty() const { return count_ == 0; }
    // Copies the datagram in; false when it is too long or the batch is full.
    bool add(const wire::Addr &to, const uint8_t *buf, size_t len);

    struct Result {
        int calls = 0; // sendmmsg calls made
        int sent = 0;
        int unsent = 0; // refused by the socket (buffer full, no route): lost on the way
    };
    // Sends everything collected, in order, and empties the batch.
    Result flush(int fd);

private:
    std::vector<uint8_t> bufs_;
    mmsghdr msgs_[kSlots];
    iovec iovs_[kSlots];
    sockaddr_in addrs_[kSlots];
    int count_ = 0;
};

} // namespace net
} // namespace vexolink
