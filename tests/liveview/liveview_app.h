#ifndef LIVEVIEW_APP_H
#define LIVEVIEW_APP_H

#include "zofontsubstitute.h"
#include "zolanguage.h"
#include "zowidgetutils.h"

#include <QApplication>
#include <QString>

namespace liveviewtest {

// The program's font and the shipped English texts, as the program sets
// them up; call once the application object exists.
inline void useProgramLook(const QString &languageDir) {
    ZoFontSubstitute::install();
    QApplication::setFont(ZoWidgetUtils::font(14));
    ZoLanguage::setRoot(languageDir);
    ZoLanguage::setLanguage("english");
}

} // namespace liveviewtest

#endif
