#pragma once

#include <QString>

#include <cstdarg>

// Static string helpers and the program's diagnostic log (off by default).
class ZoUtils {
public:
    static QString dirName(const QString &path);
    // Code points below U+0100 count 1, every other code point counts
    // wideWidth; a surrogate pair is one code point.
    static int displayWidth(const QString &text, int wideWidth);
    // Longest prefix whose displayWidth does not exceed maxWidth; never ends
    // inside a surrogate pair. maxWidth < 1 gives the text unchanged.
    static QString leftByWidth(const QString &text, int wideWidth, int maxWidth);
    static bool isSeparator(QChar c);
    static bool isSeparator(const QString &text, int index);
    static QString stripSuffix(const QString &text);
    static QString suffix(const QString &text);
    static QString dirOfFile(const QString &path);
    static bool startsWith(const QString &text, const QString &prefix);

    static void log(const char *format, int level, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 1, 3)))
#endif
        ;
    static void vlog(const char *format, int level, va_list args);
    static void openLogFile(const QString &path);
    static void closeLogFile();
    static void setLogEnabled(bool enabled);
    static bool isLogEnabled();
};
