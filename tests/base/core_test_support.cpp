/*
 * Gives the tests one QCoreApplication for the whole run and a temporary user profile for each
 * case. The names set on the application and the XDG_DATA_HOME set per case together lead to the
 * path that appData() returns, so they must change together. SetUp saves the old variables before
 * replacing them, and TearDown puts them back.
 */
#include "core_test_support.h"

#include "zofileutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The application keeps references to these, so they must outlive SetUp; hence static.
        static int argc = 1;
        static char name[] = "core_tests";
        static char *argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
        QCoreApplication::setOrganizationName("Quorral");
        QCoreApplication::setApplicationName("Quorral");
    }
    void TearDown() override {
        delete app;
        app = nullptr;
    }

private:
    QCoreApplication *app = nullptr;
};

// Runs before main(), so no test program has to do it. GoogleTest owns the environment and deletes
// it.
const ::testing::Environment *const registered =
    ::testing::AddGlobalTestEnvironment(new AppEnvironment);

} // namespace

void CoreProfileTest::SetUp() {
    ASSERT_TRUE(dir.isValid());
    savedData = qgetenv("XDG_DATA_HOME");
    savedConfig = qgetenv("XDG_CONFIG_HOME");
    savedHome = qgetenv("HOME");
    QDir(dir.path()).mkpath("data");
    QDir(dir.path()).mkpath("config");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path() + "/data"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path() + "/config"));
    qputenv("HOME", QFile::encodeName(dir.path()));
}

void CoreProfileTest::TearDown() {
    qputenv("XDG_DATA_HOME", savedData);
    qputenv("XDG_CONFIG_HOME", savedConfig);
    qputenv("HOME", savedHome);
}

QString CoreProfileTest::appData() const {
    return dir.path() + "/data/Quorral/Quorral";
}

void CoreProfileTest::writeFile(const QString &path, const QByteArray &content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A failed assertion ends only this helper; the calling test runs on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(content);
}

QByteArray CoreProfileTest::readFile(const QString &path) {
    QFile f(path);
    // An unreadable file gives the same result as an empty one.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}
