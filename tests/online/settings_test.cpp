// The connection check object: credentials from the settings, never in any
// output, and both loops end when the camera goes away.
#include "morvik.h"
#include "online_env.h"
#include "online_helpers.h"
#include "zoconfigure.h"
#include "zoutils.h"
#include "zoyelmsettings.h"

#include <QFile>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace online;

namespace {

// Guards output: Qt runs the message handler on whichever thread logs, while the test thread reads
// the text.
std::mutex outputMu;
std::string output; // not a QString: its shared buffer would hide the lock from the race checker

// The text is converted before the lock is taken, so logging threads wait only for the append. The
// newline keeps a search from matching across two messages.
void capture(QtMsgType, const QMessageLogContext &, const QString &message) {
    const std::string line = message.toStdString();
    std::lock_guard<std::mutex> lock(outputMu);
    output += line + '\n';
}

// Copies under the lock and converts after it, so the QString shares nothing with the logging
// threads.
QString captured() {
    std::string copy;
    {
        std::lock_guard<std::mutex> lock(outputMu);
        copy = output;
    }
    return QString::fromStdString(copy);
}

TEST(ConnectionCheck, RunsFromTheSettingsAndEndsWhenTheCameraGoes) {
    // 36 characters in all (16 + 20), so a match in the output or the log cannot be chance.
    const std::string password = "Zm8yBjNjn6RuphJ1" + std::string(20, 'Q');
    TestCamera camera(nextUid(), password, "guest");
    std::vector<uint8_t> info(48, 0);
    // The four bytes lie lowest first from offset 32: 04 03 02 01 reads back as 0x01020304, which
    // is the decimal 16909060 awaited in the output below.
    info[32] = 0x04; // firmware version 0x01020304
    info[33] = 0x03;
    info[34] = 0x02;
    info[35] = 0x01;
    camera.setReply(0x0330, 0x0331, info);
    ASSERT_TRUE(camera.start());
    {
        ZoConfigure settings;
        settings.setString(QString::fromLatin1(ZoYELMSettings::UidKey),
                           QString::fromStdString(camera.uid()));
        settings.setString(QString::fromLatin1(ZoYELMSettings::PasswordKey),
                           QString::fromStdString(password));
    }
    const QString logPath = profileDir() + QStringLiteral("/check.log");
    ZoUtils::openLogFile(logPath);
    ZoUtils::setLogEnabled(true);
    // Installed before the check starts, so messages from its very first step are captured too.
    qInstallMessageHandler(capture);

    ZoYELMSettings check;
    check.start(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"));
    // A non-negative index means the login is through; the request is queued only after that.
    ASSERT_TRUE(TestCamera::waitUntil([&] { return check.avIndex() >= 0; }, 8000));
    check.enqueue(0x0330, "\0\0\0\0", 4);
    ASSERT_TRUE(TestCamera::waitUntil(
        [&] { return captured().contains(QStringLiteral("version = 16909060")); }, 5000));
    // No stop() is called here: join() can return in time only if the loops notice by themselves
    // that the session has gone.
    camera.drop();
    const auto t0 = Clock::now();
    check.join();
    EXPECT_LT(msSince(t0), limitMs(3000));
    EXPECT_EQ(-1, check.sid());

    qInstallMessageHandler(nullptr);
    ZoUtils::setLogEnabled(false);
    // Closed before the file is opened again for reading.
    ZoUtils::closeLogFile();
    QFile log(logPath);
    const QByteArray logged = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    EXPECT_FALSE(captured().contains(QString::fromStdString(password)));
    EXPECT_FALSE(logged.contains(password.c_str()));
    // Shows that messages really were captured; with an empty capture the password check above
    // would pass without proving anything.
    EXPECT_TRUE(captured().contains(QStringLiteral("doInit ended")));
}

// Stores the camera's UID and password under the keys the check reads, so call it before start().
void setCheckCamera(const TestCamera &camera) {
    ZoConfigure settings;
    settings.setString(QString::fromLatin1(ZoYELMSettings::UidKey),
                       QString::fromStdString(camera.uid()));
    settings.setString(QString::fromLatin1(ZoYELMSettings::PasswordKey),
                       QString::fromStdString(camera.password()));
}

// Its login waits up to 20000 s for an answer: a stop ends it.
TEST(ConnectionCheck, StopEndsALoginThatIsNotAnswered) {
    TestCamera camera(nextUid(), "silent", "guest");
    camera.answerLogin = false;
    ASSERT_TRUE(camera.start());
    setCheckCamera(camera);
    ZoYELMSettings check;
    check.start();
    ASSERT_TRUE(TestCamera::waitUntil([&] { return camera.sessionsAccepted() == 1; }, 5000));
    // The session counts as accepted before the login is under way; the pause lets the check get
    // into its wait for the answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto t0 = Clock::now();
    check.stop();
    check.join();
    EXPECT_LT(msSince(t0), limitMs(300));
    // This code tells an attempt ended by stop() from one that failed or timed out.
    EXPECT_EQ(AV_ER_CLIENT_EXIT, check.connectResult());
    EXPECT_EQ(-1, check.sid());
}

TEST(ConnectionCheck, WithoutSettingsItFails) {
    // No stop() is needed: the attempt fails, so join() returns by itself.
    ZoYELMSettings check;
    check.start();
    check.join();
    EXPECT_LT(check.connectResult(), 0);
}

} // namespace
