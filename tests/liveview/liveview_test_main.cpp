// Test entry for the screen tests: one QApplication with the Fusion style,
// the program's font and the shipped English texts. On the virtual display
// when there is one, else offscreen.
#include "gl_driver_pin.h"
#include "liveview_app.h"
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
    liveviewtest::useProgramLook(QUORRAL_LANGUAGE_DIR);
    const int rc = RUN_ALL_TESTS();
    pinGlDrivers();
    return rc;
}
