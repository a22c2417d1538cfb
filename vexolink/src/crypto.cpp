/*
 * Wraps OpenSSL so that a public key exchange ends in sealed packets. newKeyPair makes an X25519
 * pair, sharedSecret combines the private half with the peer's public key, sessionKeys stretches
 * the result into one key per direction, and seal and open use those keys with a packet number as
 * the nonce. Separately, an HMAC chain turns a service secret into a device key and that key into
 * a registration proof. The functions share no state except one cipher context per thread, and
 * most report failure by returning false.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace vexolink {
namespace crypto {
namespace {

// These deleters let the functions below return early at any failed step without leaking an
// OpenSSL object.
struct PkeyFree {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct PctxFree {
    void operator()(EVP_PKEY_CTX *p) const { EVP_PKEY_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Pctx = std::unique_ptr<EVP_PKEY_CTX, PctxFree>;

// One cipher context per thread: writes come from the callers' threads and
// a context set up afresh per packet costs an allocation.
EVP_CIPHER_CTX *threadCipher() {
    // Freed when its thread exits. The allocation can fail and leave ctx null, which is why seal
    // and open test it first.
    struct Holder {
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        ~Holder() { EVP_CIPHER_CTX_free(ctx); }
    };
    static thread_local Holder h;
    return h.ctx;
}

// Four zero bytes, then seq with its lowest byte first: 258 (0x102) gives iv[4] = 2, iv[5] = 1 and
// zeros elsewhere. GCM breaks if a nonce repeats under one key, so a sequence number must not seal
// two different packets with the same key.
void nonceOf(uint64_t seq, uint8_t *iv) {
    memset(iv, 0, 12);
    for (int i = 0; i < 8; ++i)
        iv[4 + i] = static_cast<uint8_t>(seq >> (8 * i));
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool randomBytes(uint8_t *out, size_t n) {
    return RAND_bytes(out, static_cast<int>(n)) == 1;
}

// out32 needs room for 32 bytes. There is no status to return; if HMAC fails, the output is all
// zeros.
void hmacSha256(const uint8_t *key, size_t keyLen, const uint8_t *data, size_t n, uint8_t *out32) {
    unsigned int len = 32;
    if (!HMAC(EVP_sha256(), key, static_cast<int>(keyLen), data, n, out32, &len))
        memset(out32, 0, 32);
}

bool equal(const uint8_t *a, const uint8_t *b, size_t n) {
    return CRYPTO_memcmp(a, b, n) == 0;
}

// Depends on nothing but the secret and the UID, so whoever holds the secret can recompute a key
// instead of storing one per device.
Key deviceKey(const std::vector<uint8_t> &serviceSecret, const std::string &uid) {
    Key k{};
    const std::string msg = "vexolink device key " + uid;
    hmacSha256(serviceSecret.data(), serviceSecret.size(),
               reinterpret_cast<const uint8_t *>(msg.data()), msg.size(), k.data());
    return k;
}

// Writes out only on success. Empty text succeeds with no bytes, so callers check the size
// themselves. "7f" becomes 7 << 4 | 15 = 127.
bool fromHex(const std::string &text, std::vector<uint8_t> *out) {
    if (text.size() % 2)
        return false;
    std::vector<uint8_t> v;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        v.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    *out = std::move(v);
    return true;
}

std::string toHex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

// Strips line ends and spaces from the end only; one in front or in the middle still fails as
// non-hex. The 16-byte minimum means at least 32 digits.
bool parseSecret(const std::string &text, std::vector<uint8_t> *out) {
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' '))
        t.pop_back();
    return fromHex(t, out) && out->size() >= 16;
}

// The MAC input has fixed widths: 4 label bytes, the UID padded with zeros or cut to 20, the
// 16-byte nonce and the 32-byte public key, 72 in all. Both ends must build exactly these bytes.
Key registrationMac(const Key &deviceKey, const std::string &uid, const uint8_t *nonce,
                    const Key &publicKey) {
    std::vector<uint8_t> msg = {'V', 'X', 'R', 'G'};
    uint8_t field[20] = {};
    memcpy(field, uid.data(), std::min(uid.size(), sizeof field));
    msg.insert(msg.end(), field, field + sizeof field);
    msg.insert(msg.end(), nonce, nonce + kNonceSize);
    msg.insert(msg.end(), publicKey.begin(), publicKey.end());
    Key mac{};
    hmacSha256(deviceKey.data(), deviceKey.size(), msg.data(), msg.size(), mac.data());
    return mac;
}

bool newKeyPair(Key *privateKey, Key *publicKey) {
    Pctx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
    EVP_PKEY *raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
        return false;
    Pkey key(raw);
    size_t n = kKeySize, m = kKeySize;
    return EVP_PKEY_get_raw_private_key(key.get(), privateKey->data(), &n) == 1 &&
           EVP_PKEY_get_raw_public_key(key.get(), publicKey->data(), &m) == 1 && n == kKeySize &&
           m == kKeySize;
}

bool sharedSecret(const Key &privateKey, const Key &peerPublic, Key *shared) {
    Pkey mine(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), kKeySize));
    Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic.data(), kKeySize));
    if (!mine || !peer)
        return false;
    Pctx ctx(EVP_PKEY_CTX_new(mine.get(), nullptr));
    size_t n = kKeySize;
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), shared->data(), &n) != 1 || n != kKeySize)
        return false;
    // A low-order peer key gives all zeros: nothing secret about it.
    const Key zero{};
    return !equal(shared->data(), zero.data(), kKeySize);
}

// Both ends must pass the same values in the same roles: the client's public key comes first in
// the salt on either side. Binding the connection id and the UID into info gives each connection
// its own keys even if the shared secret were the same.
bool sessionKeys(const Key &shared, const Key &clientPublic, const Key &devicePublic,
                 uint32_t clientConn, const std::string &uid, SessionKeys *out) {
    std::vector<uint8_t> salt(clientPublic.begin(), clientPublic.end());
    salt.insert(salt.end(), devicePublic.begin(), devicePublic.end());
    std::vector<uint8_t> info = {'v', 'x', 's', 'e', 's', 's', 'i', 'o', 'n'};
    for (int i = 0; i < 4; ++i)
        info.push_back(static_cast<uint8_t>(clientConn >> (8 * i)));
    info.insert(info.end(), uid.begin(), uid.end());
    Pctx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    uint8_t okm[2 * kKeySize];
    size_t n = sizeof okm;
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt.data(), static_cast<int>(salt.size())) != 1 ||
        EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), shared.data(), kKeySize) != 1 ||
        EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), info.data(), static_cast<int>(info.size())) != 1 ||
        EVP_PKEY_derive(ctx.get(), okm, &n) != 1 || n != sizeof okm)
        return false;
    // Bytes 0 to 31 go to the client's sending direction and 32 to 63 to the device's. With
    // separate keys, both sides can use the same sequence numbers without repeating a nonce.
    memcpy(out->clientToDevice.data(), okm, kKeySize);
    memcpy(out->deviceToClient.data(), okm + kKeySize, kKeySize);
    // A plain memset on a buffer about to go out of scope could be optimized away.
    OPENSSL_cleanse(okm, sizeof okm);
    return true;
}

// The update with a null output feeds aad, which is authenticated but not encrypted, and must come
// before the plaintext. The tag lands right after the n ciphertext bytes. With n = 0 the result is
// the tag alone, a MAC over aad.
bool seal(const Key &key, uint64_t seq, const uint8_t *aad, size_t aadLen, const uint8_t *plain,
          size_t n, uint8_t *out) {
    EVP_CIPHER_CTX *ctx = threadCipher();
    uint8_t iv[12];
    nonceOf(seq, iv);
    int len = 0, fin = 0;
    return ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), iv) == 1 &&
           EVP_EncryptUpdate(ctx, nullptr, &len, aad, static_cast<int>(aadLen)) == 1 &&
           EVP_EncryptUpdate(ctx, out, &len, plain, static_cast<int>(n)) == 1 &&
           EVP_EncryptFinal_ex(ctx, out + len, &fin) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagSize, out + n) == 1;
}

bool open(const Key &key, uint64_t seq, const uint8_t *aad, size_t aadLen, const uint8_t *sealed,
          size_t n, uint8_t *out) {
    // Without this check, body would wrap around to a huge size.
    if (n < kTagSize)
        return false;
    const size_t body = n - kTagSize;
    EVP_CIPHER_CTX *ctx = threadCipher();
    uint8_t iv[12];
    nonceOf(seq, iv);
    uint8_t tag[kTagSize];
    memcpy(tag, sealed + body, kTagSize);
    int len = 0, fin = 0;
    // Decrypted bytes reach out before the final call has checked the tag, so the caller must
    // discard them when this returns false. The tag has to be set before that final call.
    return ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), iv) == 1 &&
           EVP_DecryptUpdate(ctx, nullptr, &len, aad, static_cast<int>(aadLen)) == 1 &&
           EVP_DecryptUpdate(ctx, out, &len, sealed, static_cast<int>(body)) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagSize, tag) == 1 &&
           EVP_DecryptFinal_ex(ctx, out + len, &fin) == 1;
}

} // namespace crypto
} // namespace vexolink
