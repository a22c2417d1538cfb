#ifndef ZOFONTSUBSTITUTE_H
#define ZOFONTSUBSTITUTE_H

#include <QString>
#include <QStringList>

// The program's texts ask for "Microsoft YaHei", which desktops here do not
// ship. Start-up maps it to an installed CJK family so Chinese renders.
class ZoFontSubstitute {
public:
    // CJK families tried in order.
    static QStringList candidates();
    // Call once after the application object exists. Returns the family the
    // program's font resolves to, or an empty text when no CJK family is
    // installed (Qt's own fallback is then left to find glyphs).
    static QString install();
};

#endif
