// Detached signatures of a downloaded installer.
#include "testhttpsserver.h"
#include "zosignaturecheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class SignatureTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, so the keys are made once and shared by the tests. A key
    // whose public file is already in the folder is not made again.
    static void SetUpTestSuite() {
        TestPki &pki = TestPki::instance();
        ASSERT_TRUE(pki.ok()) << pki.error().toStdString();
        // Names with the algorithm and its options. "other" is a second P-256 key: of an accepted
        // kind, but not the trusted one.
        const std::vector<std::pair<QString, QStringList>> keys = {
            {"p256", {"EC", "-pkeyopt", "ec_paramgen_curve:P-256"}},
            {"p384", {"EC", "-pkeyopt", "ec_paramgen_curve:P-384"}},
            {"k256", {"EC", "-pkeyopt", "ec_paramgen_curve:secp256k1"}},
            {"p224", {"EC", "-pkeyopt", "ec_paramgen_curve:P-224"}},
            {"rsa3072", {"RSA", "-pkeyopt", "rsa_keygen_bits:3072"}},
            {"rsa2048", {"RSA", "-pkeyopt", "rsa_keygen_bits:2048"}},
            {"ed25519", {"ED25519"}},
            {"other", {"EC", "-pkeyopt", "ec_paramgen_curve:P-256"}},
        };
        for (const auto &k : keys) {
            if (!QFile::exists(pki.dir() + "/" + k.first + ".pub")) {
                ASSERT_TRUE(pki.makeKey(k.first, k.second)) << pki.error().toStdString();
            }
        }
    }
    // The file is closed when f goes out of scope, so the data is on disk before the caller uses
    // the path.
    static QString write(const QString &path, const QByteArray &data) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(SignatureTest, KeyKinds) {
    TestPki &pki = TestPki::instance();
    struct Case {
        const char *key;
        bool accepted;
    };
    // Accepted are P-256, P-384 and RSA with 3072 bits. secp256k1 is as long as P-256 and still
    // refused, so the curve itself counts and not just its size.
    const std::vector<Case> cases = {
        {"p256", true},  {"p384", true},     {"rsa3072", true},  {"k256", false},
        {"p224", false}, {"rsa2048", false}, {"ed25519", false},
    };
    const QString file = write(dir.filePath("setup.deb"), "installer bytes");
    for (const Case &c : cases) {
        QString why;
        EXPECT_EQ(ZoSignatureCheck::isAcceptedKey(pki.publicKey(c.key), &why), c.accepted)
            << c.key << ": " << why.toStdString();
        // A refused key is refused even with a good signature of its own.
        const QByteArray signature = pki.sign(file, c.key);
        if (signature.isEmpty()) { // a key that signs no SHA-256 digest at all
            // Only a refused key may fail to sign. For an accepted one an empty signature would be
            // an error in the set-up, which must not be passed over.
            EXPECT_FALSE(c.accepted) << c.key;
            continue;
        }
        // The signature is genuine, so a refusal can only come from the kind of key.
        EXPECT_EQ(ZoSignatureCheck::verifyFile(file, signature, pki.publicKey(c.key)), c.accepted)
            << c.key;
    }
    QString why;
    EXPECT_FALSE(ZoSignatureCheck::isAcceptedKey(QByteArray(), &why));
    EXPECT_EQ(why, QString("no trusted key configured"));
    // A proper first line with a body that is no key and no closing line: the text has to be
    // parsed, not just recognised by its header.
    EXPECT_FALSE(ZoSignatureCheck::isAcceptedKey("-----BEGIN PUBLIC KEY-----\nxx\n", &why));
    // The private key is no public key.
    QFile privateKey(pki.dir() + "/p256.key");
    ASSERT_TRUE(privateKey.open(QIODevice::ReadOnly));
    EXPECT_FALSE(ZoSignatureCheck::isAcceptedKey(privateKey.readAll()));
}

TEST_F(SignatureTest, OnlyTheSignedFileWithTheTrustedKeyVerifies) {
    TestPki &pki = TestPki::instance();
    // 300 * 1024 = 307200 bytes, filled below with a pattern that changes from byte to byte, so
    // blocks read twice, skipped or cut short would change the digest.
    QByteArray big(300 * 1024, 'a'); // more than one read
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 7);
    const QString file = write(dir.filePath("setup.deb"), big);
    const QString other = write(dir.filePath("other.deb"), "another file");
    const QByteArray trusted = pki.publicKey("p256");
    const QByteArray good = pki.sign(file, "p256");
    QByteArray changed = big;
    // Flipping one bit guarantees a different byte, whatever was there; the length stays the same.
    changed[1000] = char(changed[1000] ^ 1);
    const QString changedFile = write(dir.filePath("changed.deb"), changed);
    QByteArray badSignature = good;
    badSignature[badSignature.size() / 2] = char(badSignature[badSignature.size() / 2] ^ 0x10);
    const QString empty = write(dir.filePath("empty.deb"), QByteArray());
    // The link leads to the very bytes that were signed, so its refusal is about the path being a
    // link and not about the content.
    ASSERT_TRUE(QFile::link(file, dir.filePath("link.deb")));
    struct Case {
        const char *what;
        QString path;
        QByteArray signature, key;
        bool verifies;
    };
    // The first three must verify. The others each differ from "signed" in a single argument, so a
    // wrong result points at one check. The huge signature is just one byte over the limit.
    const std::vector<Case> cases = {
        {"signed", file, good, trusted, true},
        {"rsa signed", file, pki.sign(file, "rsa3072"), pki.publicKey("rsa3072"), true},
        {"empty file signed", empty, pki.sign(empty, "p256"), trusted, true},
        {"one byte changed", changedFile, good, trusted, false},
        {"signature damaged", file, badSignature, trusted, false},
        {"another key", file, pki.sign(file, "other"), trusted, false},
        {"another file's signature", file, pki.sign(other, "p256"), trusted, false},
        {"no signature", file, QByteArray(), trusted, false},
        {"cut signature", file, good.left(good.size() - 3), trusted, false},
        {"huge signature", file, QByteArray(ZoSignatureCheck::maxSignatureSize + 1, 'x'), trusted,
         false},
        {"no key", file, good, QByteArray(), false},
        {"link to the signed file", dir.filePath("link.deb"), good, trusted, false},
        {"folder", dir.path(), good, trusted, false},
        {"missing file", dir.filePath("missing.deb"), good, trusted, false},
    };
    for (const Case &c : cases) {
        QString why;
        EXPECT_EQ(ZoSignatureCheck::verifyFile(c.path, c.signature, c.key, &why), c.verifies)
            << c.what;
        // The reason is empty exactly when the file verifies, so a refusal is never silent and a
        // success leaves no message behind.
        EXPECT_EQ(why.isEmpty(), c.verifies) << c.what << ": " << why.toStdString();
    }
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Made before the tests run and kept until they have ended, so Qt classes that need an
    // application object find one. Google Test has taken its own flags out of the arguments by
    // then.
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
