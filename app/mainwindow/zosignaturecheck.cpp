/*
 * Verifies a detached signature over the SHA-256 digest of a file with OpenSSL. The public
 * functions wrap the internal helpers: readKey() parses the PEM text, accepted() limits the kind
 * and strength of the key, and verify() streams the file through the digest. Each refusal returns
 * false and puts its reason in the optional why. The wrappers clear OpenSSL's error queue after
 * the work, whatever the result, so new entry points need to do the same.
 */
#include "zosignaturecheck.h"

#include <QFile>
#include <QFileInfo>

#include <memory>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace {

// Lets unique_ptr release the OpenSSL object on every return path; it isn't called for a null
// pointer.
struct KeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

void say(QString *why, const QString &text) {
    if (why)
        *why = text;
}

// Returns an empty Key for empty or unreadable text. The BIO reads the caller's bytes without
// copying them, so pem must live until BIO_free; the parsed key doesn't depend on it.
Key readKey(const QByteArray &pem) {
    if (pem.isEmpty())
        return Key();
    BIO *bio = BIO_new_mem_buf(pem.constData(), pem.size());
    if (!bio)
        return Key();
    Key key(PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return key;
}

// Expects a non-null key. A 2048-bit RSA key is refused and one of 3072 bits passes; a type that
// is neither RSA nor EC, such as Ed25519, reaches the last refusal.
bool accepted(EVP_PKEY *key, QString *why) {
    const int type = EVP_PKEY_get_base_id(key);
    if (type == EVP_PKEY_RSA) {
        if (EVP_PKEY_get_bits(key) >= 3072)
            return true;
        say(why, QStringLiteral("RSA key of %1 bits, 3072 needed").arg(EVP_PKEY_get_bits(key)));
        return false;
    }
    if (type == EVP_PKEY_EC) {
        char group[64] = {0};
        size_t length = 0;
        if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) == 1) {
            const QByteArray name(group, int(length));
            // The same curve can be reported under its OpenSSL name or its NIST name, so both
            // spellings are listed.
            if (name == "prime256v1" || name == "P-256" || name == "secp384r1" || name == "P-384" ||
                name == "secp521r1" || name == "P-521")
                return true;
            say(why, QStringLiteral("EC key on the curve %1 is not accepted")
                         .arg(QString::fromLatin1(name)));
            return false;
        }
        say(why, QStringLiteral("EC key without a named curve"));
        return false;
    }
    say(why, QStringLiteral("key type %1 is not accepted").arg(type));
    return false;
}

// The checks that need no file come first, so a bad key or signature size is refused before the
// file is opened. Only a final result of exactly 1 returns true.
bool verify(const QString &path, const QByteArray &signature, const QByteArray &publicKeyPem,
            QString *why) {
    Key key = readKey(publicKeyPem);
    if (!key) {
        say(why, publicKeyPem.isEmpty() ? QStringLiteral("no trusted key configured")
                                        : QStringLiteral("the trusted key does not read"));
        return false;
    }
    if (!accepted(key.get(), why))
        return false;
    // The limit itself is allowed: 16384 bytes pass and 16385 are refused.
    if (signature.isEmpty() || signature.size() > ZoSignatureCheck::maxSignatureSize) {
        say(why, QStringLiteral("no usable signature"));
        return false;
    }
    const QFileInfo info(path);
    // isFile() follows links and is true for a link to a file, so links have to be ruled out
    // separately.
    if (info.isSymLink() || !info.isFile()) {
        say(why, QStringLiteral("not a regular file"));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        say(why, QStringLiteral("cannot read the file"));
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, ContextFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
        say(why, QStringLiteral("cannot set up the check"));
        return false;
    }
    // The file is hashed in pieces of 64 KiB, so memory use doesn't grow with its size. A file of
    // 100000 bytes gives reads of 65536, 34464 and then 0, which ends the loop.
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        // A read error must not be taken for the end of the file, or only part of it would be
        // checked.
        if (n < 0) {
            say(why, QStringLiteral("read error"));
            return false;
        }
        if (n == 0)
            break;
        if (EVP_DigestVerifyUpdate(ctx.get(), buffer.constData(), size_t(n)) != 1) {
            say(why, QStringLiteral("cannot hash the file"));
            return false;
        }
    }
    const int result = EVP_DigestVerifyFinal(
        ctx.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
        size_t(signature.size()));
    // OpenSSL returns 0 for a mismatch and may return a negative value for other errors, such as a
    // malformed signature. Testing for non-zero would let the negative ones pass.
    if (result != 1) {
        say(why, QStringLiteral("the signature does not match"));
        return false;
    }
    return true;
}

} // namespace

namespace ZoSignatureCheck {

// OpenSSL keeps the reasons of a failed call in the thread's error queue,
// where the network module's next TLS call would find them.
bool isAcceptedKey(const QByteArray &publicKeyPem, QString *why) {
    Key key = readKey(publicKeyPem);
    // accepted() needs a key, so an unreadable one skips it and gets its reason below.
    const bool ok = key ? accepted(key.get(), why) : false;
    if (!key)
        say(why, publicKeyPem.isEmpty() ? QStringLiteral("no trusted key configured")
                                        : QStringLiteral("the trusted key does not read"));
    ERR_clear_error();
    return ok;
}

bool verifyFile(const QString &path, const QByteArray &signature, const QByteArray &publicKeyPem,
                QString *why) {
    const bool ok = verify(path, signature, publicKeyPem, why);
    ERR_clear_error();
    return ok;
}

} // namespace ZoSignatureCheck
