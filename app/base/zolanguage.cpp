#include "zolanguage.h"

#include "zofileutils.h"

#include <QDebug>
#include <QMap>
#include <QReadWriteLock>
#include <QStringList>
#include <QTextStream>

namespace {

QReadWriteLock tableLock;
QString root;
QString currentLanguage;
QMap<QString, QString> table;

const char kSuffix[] = ".lg";
constexpr qint64 kMaxFileBytes = 1024 * 1024;

QString trimmed(QString text) {
    while (text.startsWith(QLatin1Char(' ')))
        text.remove(0, 1);
    while (text.endsWith(QLatin1Char(' ')) || text.endsWith(QLatin1Char(';')))
        text.chop(1);
    if (text.startsWith(QLatin1Char('"')))
        text.remove(0, 1);
    if (text.endsWith(QLatin1Char('"')))
        text.chop(1);
    return text;
}

QString fileNameOf(const QString &name) {
    return name.endsWith(QLatin1String(kSuffix)) ? name : name + QLatin1String(kSuffix);
}

bool load(const QString &folder, const QString &name, QMap<QString, QString> &out) {
    out.clear();
    if (!ZoLanguage::isKnownLanguage(name))
        return false;
    const QString fileName = fileNameOf(name);
    const QString path = folder.endsWith(QLatin1Char('/'))
                             ? QStringLiteral("%1%2").arg(folder, fileName)
                             : QStringLiteral("%1/%2").arg(folder, fileName);
    // A damaged file (or one that is no plain file) could be endless or
    // hold one huge line; the shipped ones are a few kilobytes.
    QByteArray data;
    if (!ZoFileUtils::readSmallFile(path, kMaxFileBytes, data))
        return false;
    // Reading lines strips both LF and CR LF ends.
    QTextStream in(data);
    in.setCodec("UTF-8");
    // Blank lines and comments ("#" or "//") are skipped: a blank line once
    // ended the file and dropped every text after it. A line that is no
    // entry at all ends the reading, logged.
    for (int number = 1; !in.atEnd(); ++number) {
        const QString line = in.readLine();
        const QString bare = line.trimmed();
        if (bare.isEmpty() || bare.startsWith(QLatin1Char('#')) ||
            bare.startsWith(QLatin1String("//")))
            continue;
        const QStringList parts = line.split(QLatin1Char('='), Qt::KeepEmptyParts);
        if (parts.size() == 2) {
            out.insert(trimmed(parts.at(0)), trimmed(parts.at(1)));
        } else if (parts.size() > 2) {
            qWarning("%s:%d: a text with \"=\" is not read", qUtf8Printable(path), number);
        } else {
            qWarning("%s:%d: not an entry; the rest of the file is not read", qUtf8Printable(path),
                     number);
            break;
        }
    }
    return true;
}

} // namespace

void ZoLanguage::setRoot(const QString &path) {
    {
        QWriteLocker lock(&tableLock);
        root = path;
    }
    qDebug("root = %s", qUtf8Printable(path));
}

void ZoLanguage::setLanguage(const QString &name) {
    QString folder;
    {
        QReadLocker lock(&tableLock);
        folder = root;
    }
    QMap<QString, QString> loaded;
    load(folder, name, loaded);
    const int count = loaded.size();
    {
        QWriteLocker lock(&tableLock);
        currentLanguage = ZoLanguage::isKnownLanguage(name) ? name : QString();
        table.swap(loaded);
    }
    qDebug("%d", count);
}

QString ZoLanguage::language() {
    QReadLocker lock(&tableLock);
    return currentLanguage;
}

QString ZoLanguage::translate(const QString &key) {
    QReadLocker lock(&tableLock);
    const auto it = table.constFind(key);
    return it == table.constEnd() ? key : it.value();
}

bool ZoLanguage::isKnownLanguage(const QString &name) {
    const QString base = name.endsWith(QLatin1String(kSuffix)) ? name.chopped(3) : name;
    return base == QLatin1String("chinese") || base == QLatin1String("english");
}
