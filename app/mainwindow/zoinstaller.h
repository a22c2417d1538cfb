#ifndef ZOINSTALLER_H
#define ZOINSTALLER_H

#include <QString>

// Opens a downloaded installer with the desktop's handler, only after its
// signature "<target>.sig" verifies with the trusted key.
namespace ZoInstaller {

QString signaturePath(const QString &target);

// Whether target with its signature verifies; why says what failed.
bool verify(const QString &target, QString *why = nullptr);

// Verifies, then opens the same path (a regular file, never executable).
// An installer that fails is deleted with its signature, so the next offer
// downloads it again. True when it was handed to the desktop.
bool open(const QString &target);

} // namespace ZoInstaller

#endif
