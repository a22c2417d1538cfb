#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Each case gets its own user profile: XDG_DATA_HOME, XDG_CONFIG_HOME and
// HOME point into a fresh temporary folder, so no case sees another's files
// and none touches the real profile.
class CoreProfileTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QString profile() const { return dir.path(); }
    // The program's data folder inside the temporary profile.
    QString appData() const;
    static void writeFile(const QString &path, const QByteArray &content);
    static QByteArray readFile(const QString &path);

private:
    QTemporaryDir dir;
    QByteArray savedData, savedConfig, savedHome;
};
