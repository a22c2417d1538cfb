// Datagram formats shared by the session layer and the relay server.
// Every datagram starts with "VX", a type byte and the wire version; all
// integers are little-endian, encoded byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace vexolink {
namespace wire {

constexpr uint8_t kMagic0 = 'V';
constexpr uint8_t kMagic1 = 'X';
constexpr uint8_t kVersion = 1;
constexpr size_t kHeaderSize = 4;
constexpr size_t kUidSize = 20;
constexpr size_t kMaxDatagram = 1500;

enum Type : uint8_t {
    kRegister = 0x01,      // device -> server: uid
    kRegisterAck = 0x02,   // server -> device: uid, observed address
    kUnregister = 0x03,    // device -> server: uid
    kChallenge = 0x04,     // server -> device: uid, nonce
    kRegisterProof = 0x05, // device -> server: uid, nonce, public key, MAC under the device key
    kConnectReq = 0x10,    // client -> server: uid, client conn
    kConnectInfo = 0x11,   // server -> client: client conn, relay id, device address, public key
    kNotFound = 0x12,      // server -> client: client conn
    kIncoming = 0x13,      // server -> device: uid, client conn, relay id, client address
    kHello = 0x20,    // client -> device: client conn, uid asked for, versions, nat, public key
    kHelloAck = 0x21, // device -> client: client conn, device conn, uid, versions, nat, path, tag
    kHelloReject = 0x22, // device -> client: client conn, code
    kPunch = 0x23,       // device -> client, direct: opens the way through a NAT
    kData = 0x30,        // dst conn, src conn, sequence, sealed channel and payload
    kHeartbeat = 0x31,   // dst conn, src conn
    kClose = 0x32,       // dst conn, src conn
    kErrorCode = 0x33,   // dst conn, src conn, code, name
    kRelay = 0x40,       // relay id, from-client flag, then a whole inner datagram
    kSearch = 0x50,      // nonce
    kSearchReply = 0x51, // nonce, uid, session port
};

// Address as carried on the wire: IPv4 in network byte order, port in host order.
struct Addr {
    uint32_t ipBe = 0;
    uint16_t port = 0;
    bool operator==(const Addr &o) const { return ipBe == o.ipBe && port == o.port; }
    bool operator!=(const Addr &o) const { return !(*this == o); }
};

class Writer {
public:
    Writer(uint8_t *buf, size_t cap) : buf_(buf), cap_(cap) {}
    void header(Type t) {
        u8(kMagic0);
        u8(kMagic1);
        u8(t);
        u8(kVersion);
    }
    void u8(uint8_t v) {
        if (ok(1))
            buf_[len_++] = v;
    }
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            u8(static_cast<uint8_t>(v >> (8 * i)));
    }
    void u64(uint64_t v) {
        u32(static_cast<uint32_t>(v));
        u32(static_cast<uint32_t>(v >> 32));
    }
    void addr(const Addr &a) {
        // Network order bytes as they are.
        const uint8_t *p = reinterpret_cast<const uint8_t *>(&a.ipBe);
        bytes(p, 4);
        u16(a.port);
    }
    // Fixed-size text field, zero padded.
    void text(const std::string &s, size_t size) {
        for (size_t i = 0; i < size; ++i)
            u8(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
    }
    void bytes(const void *p, size_t n) {
        if (ok(n)) {
            memcpy(buf_ + len_, p, n);
            len_ += n;
        }
    }
    size_t size() const { return len_; }
    bool overflow() const { return overflow_; }

private:
    bool ok(size_t n) {
        if (len_ + n > cap_) {
            overflow_ = true;
            return false;
        }
        return true;
    }
    uint8_t *buf_;
    size_t cap_;
    size_t len_ = 0;
    bool overflow_ = false;
};

class Reader {
public:
    Reader(const uint8_t *buf, size_t len) : buf_(buf), len_(len) {}
    uint8_t u8() { return have(1) ? buf_[pos_++] : 0; }
    uint16_t u16() {
        uint16_t lo = u8();
        uint16_t hi = u8();
        return static_cast<uint16_t>(lo | (hi << 8));
    }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(u8()) << (8 * i);
        return v;
    }
    Addr addr() {
        Addr a;
        if (have(4)) {
            memcpy(&a.ipBe, buf_ + pos_, 4);
            pos_ += 4;
        }
        a.port = u16();
        return a;
    }
    // Fixed-size text field; stops at the first zero.
    std::string text(size_t size) {
        std::string s;
        if (!have(size))
            return s;
        for (size_t i = 0; i < size && buf_[pos_ + i]; ++i)
            s.push_back(static_cast<char>(buf_[pos_ + i]));
        pos_ += size;
        return s;
    }
    void bytes(void *out, size_t n) {
        if (have(n)) {
            memcpy(out, buf_ + pos_, n);
            pos_ += n;
        } else {
            memset(out, 0, n);
        }
    }
    uint64_t u64() {
        const uint64_t lo = u32();
        return lo | static_cast<uint64_t>(u32()) << 32;
    }
    size_t pos() const { return pos_; }
    const uint8_t *rest(size_t *n) {
        *n = ok_ ? len_ - pos_ : 0;
        return buf_ + pos_;
    }
    bool ok() const { return ok_; }

private:
    bool have(size_t n) {
        if (!ok_ || pos_ + n > len_) {
            ok_ = false;
            return false;
        }
        return true;
    }
    const uint8_t *buf_;
    size_t len_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// Checks the magic and version; returns the type, or 0 for a foreign datagram.
inline uint8_t typeOf(const uint8_t *buf, size_t len) {
    if (len < kHeaderSize || buf[0] != kMagic0 || buf[1] != kMagic1 || buf[3] != kVersion)
        return 0;
    return buf[2];
}

// A UID is 1..20 ASCII letters or digits.
bool validUid(const std::string &uid);

} // namespace wire
} // namespace vexolink
