// Test entry for the screen tests: one QApplication with the Fusion style,
// the program's font and the shipped English texts. On the virtual display
// when there is one, else offscreen.
#include "zofontsubstitute.h"
#include "zolanguage.h"
#include "zowidgetutils.h"

#include "zoapplication.h"

#include <QApplication>
#include <QStyleFactory>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    qputenv("QT_SCALE_FACTOR", "1");
    qputenv("QT_AUTO_SCREEN_SCALE_FACTOR", "0");
    if (qgetenv("DISPLAY").isEmpty() && qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    ZoApplication app(argc, argv);
    ZoFontSubstitute::install();
    QApplication::setFont(ZoWidgetUtils::font(14));
    ZoLanguage::setRoot(QUORRAL_LANGUAGE_DIR);
    ZoLanguage::setLanguage("english");
    return RUN_ALL_TESTS();
}
