/*
 * Reads the list of expected pictures and finds where sources name pictures, so that the two can
 * be compared. Both functions give paths in the same form, starting with ":/resources/", which is
 * what makes their results match up.
 */
#include "art_manifest.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

// Appends to entries without clearing it, and stops at the first line it cannot read; entries from
// the lines before stay in place. error is set only when the result is false.
bool readArtManifest(const QString &file, QVector<ArtEntry> *entries, QString *error) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("cannot open %1").arg(file);
        return false;
    }
    // A line "a.png 32x16 x y some text" gives the path ":/resources/a.png", the size 32 by 16,
    // the theme "y" and the meaning "some text". The meaning may be empty; the columns before it
    // may not.
    static const QRegularExpression line(
        QStringLiteral("^([A-Za-z0-9_.]+)\\s+(\\d+)x(\\d+)\\s+(\\S+)\\s+(\\S+)\\s*(.*)$"));
    QTextStream in(&f);
    int number = 0;
    while (!in.atEnd()) {
        const QString text = in.readLine();
        // Counts blank and comment lines too, so the number in an error is the line's place in the
        // file.
        ++number;
        const QString trimmed = text.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#'))
            continue;
        const QRegularExpressionMatch m = line.match(trimmed);
        if (!m.hasMatch()) {
            *error = QStringLiteral("%1:%2: cannot read '%3'").arg(file).arg(number).arg(text);
            return false;
        }
        ArtEntry e;
        e.path = QStringLiteral(":/resources/") + m.captured(1);
        e.size = QSize(m.captured(2).toInt(), m.captured(3).toInt());
        e.theme = m.captured(5);
        e.meaning = m.captured(6);
        entries->append(e);
    }
    return true;
}

// Searches dir and its subfolders line by line. A path named several times gives one use for each
// place, as "file:line", in no promised file order.
QVector<ArtUse> findArtUses(const QString &dir) {
    // Only whole file names count: a prefix that the code completes at run
    // time (":/resources/layout%1...") names no file by itself.
    static const QRegularExpression literal(
        QStringLiteral(":/resources/[A-Za-z0-9_./-]+\\.(png|gif|jpg|jpeg|svg|ico|bmp)\\b"));
    const QStringList filters = {"*.cpp", "*.cc",  "*.h",  "*.hpp",
                                 "*.qss", "*.qrc", "*.ui", "*.qml"};
    QVector<ArtUse> uses;
    QDirIterator it(dir, filters, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString name = it.next();
        QFile f(name);
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        int number = 0;
        while (!f.atEnd()) {
            const QString text = QString::fromUtf8(f.readLine());
            ++number;
            // One line may name several pictures; each becomes a use with the same line number.
            auto matches = literal.globalMatch(text);
            while (matches.hasNext()) {
                const QString path = matches.next().captured(0);
                uses.append({path, QStringLiteral("%1:%2").arg(name).arg(number)});
            }
        }
    }
    return uses;
}
