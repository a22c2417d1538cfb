// A library that keeps the pictures inside a static archive makes them
// reachable once it calls quorralInitResources().
#include <gtest/gtest.h>

#include <QFile>

void artStaticUserInit();

TEST(ArtStaticLibrary, PicturesResolveAfterTheInitCall) {
    artStaticUserInit();
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/resources/close_normal.png")));
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/resources/loading.gif")));
    artStaticUserInit(); // a second registration is harmless
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/resources/home_bg.png")));
}
