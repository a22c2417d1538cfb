// Test entry for the screen tests: one QApplication with the Fusion style,
// the program's font and the shipped English texts. On the virtual display
// when there is one, else offscreen.
#include "gl_driver_pin.h"
#include "liveview_app.h"
#include "zoapplication.h"

#include <QApplication>
#include <QStyleFactory>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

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
    // Qt's sound backend closes its server connection at exit without the
    // sound library's thread lock, which aborts the process when that thread
    // is handling an event just then: end without that teardown, after the
    // leak check it would have run.
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(rc);
}
