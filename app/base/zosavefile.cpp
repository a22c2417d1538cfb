#include "zosavefile.h"

#include <QFile>
#include <QSaveFile>

bool ZoSaveFile::write(const QString &path, Access access,
                       const std::function<bool(QIODevice &)> &fill) {
    if (path.isEmpty())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const auto userOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // Restrict the temporary file before any byte is written to it.
    if (access == Private && !file.setPermissions(userOnly)) {
        file.cancelWriting();
        return false;
    }
    if (!fill(file)) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        return false;
    if (access == Private)
        QFile::setPermissions(path, userOnly);
    return true;
}
