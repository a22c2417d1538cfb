/*
 * Cuts up paths and texts by plain string rules, without touching the disk, and writes log
 * messages. log() drops messages while logging is off; vlog() does not check that switch itself.
 * Each message goes to standard output, and also to the log file and Qt's debug output while a
 * file is open.
 */
#include "zoutils.h"

#include <QDebug>
#include <QFile>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

std::atomic<bool> logEnabled{false};
std::mutex logMutex;
FILE *logFile = nullptr; // guarded by logMutex

constexpr int kLogLineSize = 4096;

// The first half of a surrogate pair lies above this limit too, so a pair counts as wide.
bool isWide(uint codePoint) {
    return codePoint >= 0x100;
}

} // namespace

// "/a/b.txt" gives "/a", "/a" gives an empty text, and "a" comes back unchanged.
QString ZoUtils::dirName(const QString &path) {
    for (int i = path.size() - 1; i >= 0; --i) {
        if (isSeparator(path.at(i)))
            return path.left(i);
    }
    return path;
}

int ZoUtils::displayWidth(const QString &text, int wideWidth) {
    int width = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Skips the second half, so that a pair is counted once.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        width += isWide(c.unicode()) ? wideWidth : 1;
    }
    return width;
}

QString ZoUtils::leftByWidth(const QString &text, int wideWidth, int maxWidth) {
    // A limit below 1 means no limit.
    if (maxWidth < 1)
        return text;
    int width = 0;
    int i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        int units = 1;
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            units = 2;
        const int w = isWide(c.unicode()) ? wideWidth : 1;
        // With wideWidth 2 and maxWidth 3, the first of two wide characters fits and the second
        // would reach 4, so one is kept.
        if (width + w > maxWidth)
            break;
        width += w;
        // Moving by whole characters keeps the cut from splitting a surrogate pair.
        i += units;
    }
    return text.left(i);
}

bool ZoUtils::isSeparator(QChar c) {
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

bool ZoUtils::isSeparator(const QString &text, int index) {
    return index >= 0 && index < text.size() && isSeparator(text.at(index));
}

QString ZoUtils::stripSuffix(const QString &text) {
    // Cuts at the first dot while suffix() looks for the last: "a.tar.gz" gives "a" here and "gz"
    // there.
    const int dot = text.indexOf(QLatin1Char('.'));
    return dot < 0 ? text : text.left(dot);
}

QString ZoUtils::suffix(const QString &text) {
    const int dot = text.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot == text.size() - 1)
        return QString();
    return text.mid(dot + 1);
}

QString ZoUtils::dirOfFile(const QString &path) {
    // A path without a dot is taken for a folder: "/a/b" stays whole, "/a/b.txt" gives "/a".
    if (!path.contains(QLatin1Char('.')))
        return path;
    return dirName(path);
}

bool ZoUtils::startsWith(const QString &text, const QString &prefix) {
    return text.startsWith(prefix, Qt::CaseSensitive);
}

void ZoUtils::log(const char *format, int level, ...) {
    if (!logEnabled.load(std::memory_order_relaxed))
        return;
    va_list args;
    va_start(args, level);
    vlog(format, level, args);
    va_end(args);
}

void ZoUtils::vlog(const char *format, int level, va_list args) {
    Q_UNUSED(level);
    if (!format)
        return;
    {
        std::lock_guard<std::mutex> lock(logMutex);
        if (logFile) {
            char line[kLogLineSize];
            const time_t now = time(nullptr);
            struct tm local;
            // Stays 0 when the local time is not available; the line then starts with the message.
            size_t used = 0;
            if (localtime_r(&now, &local))
                used = strftime(line, sizeof line, "[%Y/%m/%d %H:%M:%S] ", &local);
            line[used] = '\0';
            // The message is formatted twice (file and standard output);
            // each use needs its own copy of the argument list.
            va_list copy;
            va_copy(copy, args);
            // Cuts what does not fit: after the 22 characters of the time stamp, 4073 are left for
            // the message. Standard output gets it uncut.
            vsnprintf(line + used, sizeof line - used, format, copy);
            va_end(copy);
            fputs(line, logFile);
            // Hands each line to the system at once, so it is not lost in the buffer if the
            // program crashes.
            fflush(logFile);
            if (strlen(line) > 1)
                qDebug().noquote() << line;
        }
    }
    va_list copy;
    va_copy(copy, args);
    vprintf(format, copy);
    va_end(copy);
    fflush(stdout);
}

void ZoUtils::openLogFile(const QString &path) {
    std::lock_guard<std::mutex> lock(logMutex);
    if (logFile)
        fclose(logFile);
    // Appends to an existing file. If opening fails, the pointer is null and vlog() goes on with
    // standard output alone.
    logFile = fopen(QFile::encodeName(path).constData(), "a");
}

void ZoUtils::closeLogFile() {
    std::lock_guard<std::mutex> lock(logMutex);
    if (logFile)
        fclose(logFile);
    // Cleared under the same lock, so vlog() cannot write to a closed file.
    logFile = nullptr;
}

void ZoUtils::setLogEnabled(bool enabled) {
    logEnabled.store(enabled);
}

bool ZoUtils::isLogEnabled() {
    return logEnabled.load();
}
