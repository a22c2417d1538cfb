/*
 * Checks a file against the signature stored beside it and hands it to the desktop only when the
 * check passes. open() relies on verify(), which finds the signature through signaturePath() and
 * passes its bytes to ZoSignatureCheck with the build's key. A failed check is logged and both
 * files are deleted.
 */
#include "zoinstaller.h"

#include "zofileutils.h"
#include "zosignaturecheck.h"
#include "zoupdatebuild.h"
#include "zoutils.h"

#include <QFile>
#include <QFileInfo>

namespace ZoInstaller {

QString signaturePath(const QString &target) {
    return target + QStringLiteral(".sig");
}

bool verify(const QString &target, QString *why) {
    QByteArray signature;
    // When the signature cannot be read, the target itself is not looked at.
    if (!ZoFileUtils::readSmallFile(signaturePath(target), ZoSignatureCheck::maxSignatureSize,
                                    signature)) {
        // Callers may pass null when they don't want the reason.
        if (why)
            *why = QStringLiteral("no signature file");
        return false;
    }
    return ZoSignatureCheck::verifyFile(target, signature, ZoUpdateBuild::trustedKey(), why);
}

bool open(const QString &target) {
    QString why;
    if (!verify(target, &why)) {
        ZoUtils::log("installer %s not opened: %s\n", 0, qPrintable(target), qPrintable(why));
        QFile::remove(target);
        QFile::remove(signaturePath(target));
        return false;
    }
    // It is a document to the desktop, not a program of ours.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                      QFile::ReadOther);
    ZoFileUtils::shellOpen(target);
    return true;
}

} // namespace ZoInstaller
