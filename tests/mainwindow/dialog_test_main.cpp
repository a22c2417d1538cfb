// Test entry for the main window's pieces: one QApplication with the Fusion
// style and the program's font, as the program sets it up.
#include "zofontsubstitute.h"
#include "zowidgetutils.h"

#include <QApplication>
#include <QStyleFactory>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    qputenv("QT_SCALE_FACTOR", "1");
    qputenv("QT_AUTO_SCREEN_SCALE_FACTOR", "0");
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Quorral");
    QApplication::setApplicationName("Quorral");
    ZoFontSubstitute::install();
    QApplication::setFont(ZoWidgetUtils::font(14));
    return RUN_ALL_TESTS();
}
