#ifndef ZOSIGNATURECHECK_H
#define ZOSIGNATURECHECK_H

#include <QByteArray>
#include <QString>

// Checks a detached signature over SHA-256 of a file, as
// "openssl dgst -sha256 -sign" makes it. Only ECDSA keys on P-256, P-384
// or P-521 and RSA keys of 3072 bits or more are accepted.
namespace ZoSignatureCheck {

// Whether the PEM text holds a public key of an accepted kind; why says
// what is wrong otherwise.
bool isAcceptedKey(const QByteArray &publicKeyPem, QString *why = nullptr);

// Verifies the file (a regular file, not a link) against the signature
// with the key; reads the file in pieces.
bool verifyFile(const QString &path, const QByteArray &signature, const QByteArray &publicKeyPem,
                QString *why = nullptr);

// The largest signature file worth reading.
const int maxSignatureSize = 16 * 1024;

} // namespace ZoSignatureCheck

#endif
