// Keys and ciphers of the session layer and the relay, over OpenSSL's EVP
// interface: device keys (HMAC of the UID under the service secret), X25519
// key agreement, HKDF and the AEAD that seals session data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexolink {
namespace crypto {

constexpr size_t kKeySize = 32;
constexpr size_t kTagSize = 16;
constexpr size_t kNonceSize = 16; // registration challenge
using Key = std::array<uint8_t, kKeySize>;

bool randomBytes(uint8_t *out, size_t n);
void hmacSha256(const uint8_t *key, size_t keyLen, const uint8_t *data, size_t n, uint8_t *out32);
// Constant-time comparison.
bool equal(const uint8_t *a, const uint8_t *b, size_t n);

// A camera's device key: what the relay checks its registration with.
Key deviceKey(const std::vector<uint8_t> &serviceSecret, const std::string &uid);
// Hex text to bytes (false on odd length or a non-hex character) and back.
bool fromHex(const std::string &text, std::vector<uint8_t> *out);
std::string toHex(const uint8_t *p, size_t n);
// A service secret: hex text of at least 16 bytes.
bool parseSecret(const std::string &text, std::vector<uint8_t> *out);

// The MAC a registration proof carries: the device key over the UID, the
// relay's challenge and the camera's public key.
Key registrationMac(const Key &deviceKey, const std::string &uid, const uint8_t *nonce,
                    const Key &publicKey);

// X25519: a fresh private key and its public key; the shared secret with a
// peer's public key (false for a low-order or bad key).
bool newKeyPair(Key *privateKey, Key *publicKey);
bool sharedSecret(const Key &privateKey, const Key &peerPublic, Key *shared);

// The two directions' keys of a session from its shared secret.
struct SessionKeys {
    Key clientToDevice{};
    Key deviceToClient{};
};
bool sessionKeys(const Key &shared, const Key &clientPublic, const Key &devicePublic,
                 uint32_t clientConn, const std::string &uid, SessionKeys *out);

// AES-256-GCM with a 96-bit nonce made of the packet's 64-bit sequence
// number; out holds n + kTagSize bytes. open() is false when the tag does
// not match (tampered, wrong key or replayed under another number).
bool seal(const Key &key, uint64_t seq, const uint8_t *aad, size_t aadLen, const uint8_t *plain,
          size_t n, uint8_t *out);
bool open(const Key &key, uint64_t seq, const uint8_t *aad, size_t aadLen, const uint8_t *sealed,
          size_t n, uint8_t *out);

} // namespace crypto
} // namespace vexolink
