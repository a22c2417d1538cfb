#pragma once

#include <QIODevice>
#include <QString>

#include <functional>

// Replaces a file whole: the content goes to a temporary file beside it,
// which is renamed over the old one only once completely written.
namespace ZoSaveFile {

enum Access {
    Shared, // the usual mode of new files
    Private // readable and writable by the user only
};

// Returns false (the old file untouched) when the file cannot be written
// or fill returns false.
bool write(const QString &path, Access access, const std::function<bool(QIODevice &)> &fill);

} // namespace ZoSaveFile
