/*
 * Keeps one control message per canal in flight, guarded by the record's busy flag from the moment
 * a send starts until its acknowledgement or a session failure. putIoctrl only queues and wakes
 * the receiver, while sendIoctrlKept numbers, writes and stores a packet. ioctrlStep compares the
 * acknowledged sequence with the stored one, then re-sends, or completes the message and starts
 * the next through sendIoctrlKept.
 */
#include "ioctrl_pass.h"

#include "clock.h"
#include "library.h"
#include "log.h"

#include <cstring>
#include <vector>

namespace morvik {

// Takes mtx itself, so the caller must not hold it.
void IoctrlOut::reset() {
    std::lock_guard<std::mutex> g(mtx);
    kept.clear();
    kept.shrink_to_fit();
    seq = 0;
    lastWrite = 0;
    ioType = 0;
    done = nullptr;
    next.reset();
}

int putIoctrl(Record &r, uint32_t ioType, const void *data, uint32_t size, IoctrlDoneFn done) {
    // Widened to 64 bits because a size of 0xFFFFFFFF plus 4 would wrap to 3 and pass the check.
    if (uint64_t{size} + 4 > wire::kMaxIoCtrlPayload)
        return AV_ER_EXCEED_MAX_SIZE;
    // Kept as on the wire: the type, then the data.
    std::vector<uint8_t> msg(4 + (data ? size : 0));
    wire::putU32(msg.data(), ioType);
    if (data && size)
        std::memcpy(msg.data() + 4, data, size);
    const int rc = r.ioctrlPre.put(r.index, 0, 0, msg.data(), msg.size(), nowMs(), done);
    wakeRecv(r);
    return rc;
}

int sendIoctrlKept(Record &r, uint32_t ioType, const void *data, uint32_t size, IoctrlDoneFn done) {
    if (r.busy.exchange(true))
        return AV_ER_SENDIOCTRL_BUSY;
    if (int code = closeCode(r)) {
        r.busy = false;
        return code;
    }
    const uint32_t seq = r.sendSeq.load() + 1;
    r.sendSeq = seq;
    const uint32_t now = nowMs();
    wire::Bytes pkt =
        wire::encodeIoCtrl(wire::kOpIoCtrlUser, seq, now, ioType, data, data ? size : 0);
    // Set one behind so an old acknowledgement cannot match: with sendSeq at 7 the new message is
    // 8, ackedSeq becomes 7, and the pass re-sends until it reads 8.
    r.ackedSeq = seq - 1;
    r.awaitingSeq = seq;
    // Held from the write until the packet is stored, so a pass cannot look at half-updated
    // fields.
    std::lock_guard<std::mutex> g(r.ioctrlOut.mtx);
    const int w = writePacket(r, pkt);
    if (int code = noteSessionFailure(r, w)) {
        r.busy = false;
        return code;
    }
    IoctrlOut &out = r.ioctrlOut;
    out.kept = std::move(pkt);
    out.seq = seq;
    out.lastWrite = now;
    out.ioType = ioType;
    out.done = done;
    wakeRecv(r);
    return 0;
}

bool ioctrlPending(Record &r) {
    std::lock_guard<std::mutex> g(r.ioctrlOut.mtx);
    return !r.ioctrlOut.kept.empty() || r.ioctrlOut.next || !r.ioctrlPre.empty();
}

void ioctrlStep(Record &r) {
    const uint32_t gen = r.generation.load();
    IoctrlOut &out = r.ioctrlOut;
    IoctrlDoneFn done = nullptr;
    uint32_t doneType = 0;
    {
        std::lock_guard<std::mutex> g(out.mtx);
        if (out.kept.empty() && !out.next && r.ioctrlPre.empty())
            return; // nothing out, nothing queued
        if (!out.kept.empty()) {
            if (r.ackedSeq.load() != out.seq) {
                const uint32_t now = nowMs();
                if (msSince(now, out.lastWrite) < r.ioctrlInterval.load())
                    return;
                out.lastWrite = now;
                // Only the time at byte 20 is renewed; the sequence number stays, so an
                // acknowledgement of any copy completes the message.
                wire::putU32(out.kept.data() + 20, now);
                if (noteSessionFailure(r, writePacket(r, out.kept)) != 0) {
                    // The session is gone: nothing will acknowledge it.
                    out.kept.clear();
                    r.busy = false;
                }
                return;
            }
            done = out.done;
            doneType = out.ioType;
            out.kept.clear();
            out.done = nullptr;
            r.busy = false;
        }
    }
    // Called with no lock held: the callback may queue the next message.
    if (done) {
        done(0, r.index, doneType, r.canal.userData);
        // freeRecord raises the generation, so a changed value means the record may already be
        // free or reused.
        if (r.generation.load() != gen)
            return; // it stopped the canal
    }

    std::optional<Prebuffer::Item> item;
    {
        std::lock_guard<std::mutex> g(out.mtx);
        // The callback, or another thread, may have sent a message since the lock was dropped.
        if (!out.kept.empty())
            return;
        item = std::move(out.next);
        out.next.reset();
    }
    if (!item)
        item = r.ioctrlPre.take();
    if (!item || item->data.size() < 4)
        return;
    const uint32_t ioType = wire::getU32(item->data.data());
    const int rc = sendIoctrlKept(r, ioType, item->data.data() + 4,
                                  static_cast<uint32_t>(item->data.size() - 4), item->done);
    // A direct send won the busy flag first. The item waits in next, which is tried before the
    // prebuffer, so queue order holds.
    if (rc == AV_ER_SENDIOCTRL_BUSY) {
        std::lock_guard<std::mutex> g(out.mtx);
        out.next = std::move(item);
    } else if (rc < 0) {
        MV_LOG("avSendIOCtrlBlock [%d] avSendIOCtrl ioType[0x%X] ret[%d]", r.index, ioType, rc);
    }
}

} // namespace morvik
