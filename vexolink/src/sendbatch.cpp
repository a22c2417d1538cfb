#include "sendbatch.h"

#include "net.h"

#include <cerrno>
#include <cstring>

namespace vexolink {
namespace net {

SendBatch::SendBatch() : bufs_(kSlots * kSlotSize) {
    for (int i = 0; i < kSlots; ++i)
        iovs_[i].iov_base = bufs_.data() + static_cast<size_t>(i) * kSlotSize;
}

bool SendBatch::add(const wire::Addr &to, const uint8_t *buf, size_t len) {
    if (count_ == kSlots || len > kSlotSize)
        return false;
    const int i = count_++;
    memcpy(iovs_[i].iov_base, buf, len);
    iovs_[i].iov_len = len;
    addrs_[i] = toSockaddr(to);
    return true;
}

SendBatch::Result SendBatch::flush(int fd) {
    Result r;
    for (int i = 0; i < count_; ++i) {
        memset(&msgs_[i], 0, sizeof msgs_[i]);
        msgs_[i].msg_hdr.msg_name = &addrs_[i];
        msgs_[i].msg_hdr.msg_namelen = sizeof addrs_[i];
        msgs_[i].msg_hdr.msg_iov = &iovs_[i];
        msgs_[i].msg_hdr.msg_iovlen = 1;
    }
    int done = 0;
    while (done < count_) {
        ++r.calls;
        const int n = sendmmsg(fd, msgs_ + done, static_cast<unsigned>(count_ - done),
                               MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            r.sent += n;
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) {
            // The socket takes no more now; like a full buffer for a single
            // write, what is left is lost.
            r.unsent += count_ - done;
            break;
        }
        // The first datagram left failed on its own (no route to it): skip it.
        ++r.unsent;
        ++done;
    }
    count_ = 0;
    return r;
}

} // namespace net
} // namespace vexolink
