/*
 * Replaces files through a temporary neighbour and clears away the neighbours that interrupted
 * saves left. The content is first gathered in memory, then passes through a chain of steps in
 * which the first failure skips the rest and is the one logged.
 */
#include "zosavefile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtDebug>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Temporary files: ours, and those of the Qt save file earlier versions used.
const char kTempMark[] = ".zosave-";
// Matches "a.xml.zosave-Ab12Cd" and "a.xml.Ab12Cd", but not "a.xml". Keep it in step with
// kTempMark and the six letters of the mkostemp() template.
const QRegularExpression
    kStaleName(QStringLiteral(R"(^.+\.(zosave-[A-Za-z0-9]{6}|(xml|jpg)\.[A-Za-z0-9]{6})$)"));

// The process's umask, without changing it (umask() would, for every thread).
mode_t currentUmask() {
    FILE *f = fopen("/proc/self/status", "re");
    // Stays in force when the status file cannot be opened or has no such line.
    unsigned mask = 022;
    if (f) {
        char line[128];
        while (fgets(line, sizeof line, f))
            if (sscanf(line, "Umask: %o", &mask) == 1)
                break;
        fclose(f);
    }
    return static_cast<mode_t>(mask);
}

bool writeAll(int fd, const char *data, qint64 size) {
    qint64 done = 0;
    while (done < size) {
        // write() may take only part of the data, so each round goes on from done. A result of 0
        // counts as failure, or the loop could spin forever.
        const ssize_t n = ::write(fd, data + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

bool ZoSaveFile::write(const QString &path, Access access,
                       const std::function<bool(QIODevice &)> &fill) {
    if (path.isEmpty())
        return false;
    const QByteArray target = QFile::encodeName(path);
    struct stat old {};
    // lstat() looks at the link itself, where stat() would report its target.
    const bool exists = lstat(target.constData(), &old) == 0;
    if (exists && S_ISLNK(old.st_mode)) {
        qWarning("not saving %s: it is a symbolic link", target.constData());
        return false;
    }
    QBuffer content;
    content.open(QIODevice::WriteOnly);
    // Runs before the temporary file exists, so a refusal leaves nothing to remove.
    if (!fill(content))
        return false;
    // mkostemp() replaces the X's in place, so temp then holds the real name. Being in the same
    // folder keeps the rename within one file system.
    QByteArray temp = target + kTempMark + "XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC); // mode 0600 from the start
    if (fd < 0) {
        qWarning("cannot save %s: %s", target.constData(), strerror(errno));
        return false;
    }
    // fchmod() ignores the umask, so it is taken off here: with 022, 0666 becomes 0644.
    const mode_t mode = access == Private                ? 0600
                        : exists && S_ISREG(old.st_mode) ? old.st_mode & 0777
                                                         : 0666 & ~currentUmask();
    const char *step = nullptr;
    int err = 0;
    // Saves errno at once, before close() or unlink() can change it.
    auto fail = [&](const char *what) {
        step = what;
        err = errno;
    };
    if (fchmod(fd, mode) != 0)
        fail("setting its mode");
    else if (!writeAll(fd, content.data().constData(), content.data().size()))
        fail("writing");
    else if (fsync(fd) != 0)
        fail("flushing");
    // Closes after a failure as well, but keeps the earlier error.
    if (::close(fd) != 0 && !step)
        fail("closing");
    if (!step && ::rename(temp.constData(), target.constData()) != 0)
        fail("renaming");
    if (step) {
        qWarning("cannot save %s (%s: %s); the old file is kept", target.constData(), step,
                 strerror(err));
        unlink(temp.constData());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    const int dfd = open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        // The result is ignored because the new file is already in place.
        fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// Goes by names alone, so it must not run while a save is under way in the folder: that save would
// lose its temporary file.
int ZoSaveFile::removeStale(const QString &folder) {
    QDir dir(folder);
    int removed = 0;
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!kStaleName.match(name).hasMatch())
            continue;
        if (QFile::remove(dir.filePath(name))) {
            qDebug("removed %s, left by an unfinished save", qPrintable(dir.filePath(name)));
            ++removed;
        }
    }
    return removed;
}
