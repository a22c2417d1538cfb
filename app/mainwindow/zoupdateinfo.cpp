/*
 * Reads an update description from XML into a map of names and texts and answers questions about
 * it. parse() or setValue() fills the map, and the other methods look values up when they are
 * called, so they reflect the latest contents. Versions are compared as three separate numbers.
 */
#include "zoupdateinfo.h"

#include "zolanguage.h"

#include <QDomDocument>
#include <QDomElement>

ZoUpdateInfo::ZoUpdateInfo(QObject *parent) : QObject(parent) {}

// Takes the direct children of the root, whatever the root is called; a repeated tag keeps its
// last text. The map isn't emptied first, so a second call adds to or replaces earlier values.
// Text that isn't valid XML changes nothing, and the result then tells whether earlier values
// exist.
bool ZoUpdateInfo::parse(const QByteArray &data) {
    QDomDocument document;
    if (!document.setContent(data))
        return !_values.isEmpty();
    const QDomElement root = document.documentElement();
    for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (!node.isElement())
            continue;
        const QDomElement element = node.toElement();
        _values.insert(element.tagName(), element.text());
    }
    for (const char *key : {"description", "description_ch", "description_en"}) {
        auto it = _values.find(QString::fromLatin1(key));
        if (it == _values.end())
            continue;
        // The notes may spell line breaks as a backslash and a letter; these two characters become
        // the real control character.
        it->replace(QLatin1String("\\r"), QLatin1String("\r"));
        it->replace(QLatin1String("\\n"), QLatin1String("\n"));
    }
    return !_values.isEmpty();
}

QString ZoUpdateInfo::value(const QString &key) const {
    return _values.value(key);
}

// A missing value and one that isn't a whole decimal number both give 0, the same as a stored "0".
int ZoUpdateInfo::intValue(const QString &key) const {
    bool ok = false;
    const int v = value(key).toInt(&ok, 10);
    return ok ? v : 0;
}

void ZoUpdateInfo::setValue(const QString &key, const QString &value) {
    _values.insert(key, value);
    qDebug("setValue : %s, forKey : %s", qPrintable(value), qPrintable(key));
}

// Falls back to the general description when the text for the language is missing or empty.
QString ZoUpdateInfo::localizedDescription() const {
    const bool chinese = ZoLanguage::language().compare("chinese", Qt::CaseInsensitive) == 0;
    const QString text = value(chinese ? "description_ch" : "description_en");
    return text.isEmpty() ? description() : text;
}

ZoUpdateInfo::Version ZoUpdateInfo::parseVersion(const QString &text) {
    Version parts{0, 0, 0};
    int i = 0;
    const int n = text.size();
    for (int part = 0; part < 3; ++part) {
        if (part > 0) {
            if (i >= n || text.at(i) != QLatin1Char('.'))
                break;
            ++i;
        }
        // As "%d" reads: blanks, a sign, then digits.
        while (i < n && text.at(i).isSpace())
            ++i;
        bool negative = false;
        if (i < n && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+')))
            negative = text.at(i++) == QLatin1Char('-');
        const int start = i;
        qint64 v = 0;
        while (i < n && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9')) {
            // Capped at each digit, so a very long number stays at the limit and can't overflow.
            v = qMin<qint64>(v * 10 + (text.at(i).unicode() - '0'), versionPartLimit);
            ++i;
        }
        // No digits here, so this part and the ones after it stay 0.
        if (i == start)
            break;
        parts[part] = int(negative ? -v : v);
    }
    return parts;
}

// Packs the parts into one decimal number: 2.3.4 gives 234. isNewerThan doesn't use it.
int ZoUpdateInfo::versionNumber() const {
    const Version v = version();
    return v[0] * 100 + v[1] * 10 + v[2];
}

bool ZoUpdateInfo::isNewerThan(const QString &ownVersion) const {
    // The first part that differs decides, so 1.10.0 is newer than 1.9.9; equal versions are not
    // newer.
    return version() > parseVersion(ownVersion);
}
