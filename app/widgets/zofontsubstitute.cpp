/*
 * Finds which CJK families are installed and registers them as substitutes for the program's font
 * family, unless that family itself is present.
 */
#include "zofontsubstitute.h"

#include "zowidgetutils.h"

#include <QDebug>
#include <QFont>
#include <QFontDatabase>

QStringList ZoFontSubstitute::candidates() {
    return {"WenQuanYi Micro Hei", "Noto Sans CJK SC",    "Source Han Sans SC",
            "WenQuanYi Zen Hei",   "Droid Sans Fallback", "AR PL UMing CN"};
}

QString ZoFontSubstitute::install() {
    const QString family = ZoWidgetUtils::fontFamily;
    QFontDatabase database;
    const QStringList families = database.families();
    if (families.contains(family, Qt::CaseInsensitive))
        return family;
    QStringList installed;
    // Walks the candidates, not the database, so their order of preference carries over to the
    // substitution list.
    for (const QString &candidate : candidates()) {
        if (families.contains(candidate, Qt::CaseInsensitive))
            installed << candidate;
    }
    if (installed.isEmpty()) {
        qWarning() << "no CJK font installed to stand in for" << family;
        return QString();
    }
    // insertSubstitutions() adds to an existing list, so earlier entries would otherwise keep
    // precedence.
    QFont::removeSubstitutions(family);
    QFont::insertSubstitutions(family, installed);
    return installed.first();
}
