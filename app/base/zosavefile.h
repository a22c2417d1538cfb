#pragma once

#include <QIODevice>
#include <QString>

#include <functional>

// Replaces a file whole: the content goes to a temporary file beside it,
// which is written, flushed to the disk and closed, each step checked, and
// only then renamed over the old one. A file that is a symbolic link is not
// written through.
namespace ZoSaveFile {

enum Access {
    Shared, // the usual mode of new files (an existing file keeps its mode)
    Private // readable and writable by the user only
};

// Returns false (the old file untouched, no temporary file left, the reason
// logged) when the file cannot be written, is a symbolic link, or fill
// returns false.
bool write(const QString &path, Access access, const std::function<bool(QIODevice &)> &fill);

// Removes from folder the temporary files of saves that never finished (the
// program was killed midway); returns how many.
int removeStale(const QString &folder);

} // namespace ZoSaveFile
