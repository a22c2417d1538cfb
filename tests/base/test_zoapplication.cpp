/*
 * Checks that the global instance and its main window pointer do not outlast the objects behind
 * them, and that a restart can be told from a normal end by the exit code. Each test builds its
 * own application, since Qt allows only one at a time.
 */
#include "zoapplication.h"

#include <QMainWindow>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Qt keeps references to these, so they live outside the tests.
int argc = 1;
char name[] = "zoapplication_test";
char *argv[] = {name, nullptr};

TEST(ZoApplicationTest, InstanceLivesWithTheObject) {
    EXPECT_EQ(ZoApplication::instance(), nullptr);
    {
        ZoApplication app(argc, argv);
        EXPECT_EQ(ZoApplication::instance(), &app);
        EXPECT_EQ(app.mainWindow(), nullptr);
    }
    EXPECT_EQ(ZoApplication::instance(), nullptr);
}

TEST(ZoApplicationTest, MainWindowIsHandedOutUntilReplacedOrDeleted) {
    ZoApplication app(argc, argv);
    auto *first = new QMainWindow;
    app.setMainWindow(first);
    EXPECT_EQ(ZoApplication::instance()->mainWindow(), first);
    EXPECT_FALSE(app.mainWindow()->isFullScreen());

    QMainWindow second;
    // Replacing must leave the first window alive: it is set again and deleted below.
    app.setMainWindow(&second);
    EXPECT_EQ(app.mainWindow(), &second);

    // A pass deletes its window; a late caller must not get a dangling pointer.
    app.setMainWindow(first);
    delete first;
    EXPECT_EQ(app.mainWindow(), nullptr);

    app.setMainWindow(nullptr);
    EXPECT_EQ(app.mainWindow(), nullptr);
}

TEST(ZoApplicationTest, RestartEndsTheLoopWithMinusOne) {
    ZoApplication app(argc, argv);
    // The zero timer fires once exec() runs, when there is a loop to end.
    QTimer::singleShot(0, [] { ZoApplication::restart(); });
    EXPECT_EQ(app.exec(), -1);
    // A second pass runs a loop again and ends normally.
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    EXPECT_EQ(app.exec(), 0);
}

} // namespace
