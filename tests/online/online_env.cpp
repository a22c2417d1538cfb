/*
 * Builds the surroundings the online tests share in one process: a temporary profile directory, a
 * Qt application, a relay, and the initialised link and AV libraries. The environment registers
 * itself with gtest during static initialisation, so its SetUp runs before the tests and its
 * TearDown after them. Reports of broken rules are collected under a mutex until takeViolations
 * fetches them. An application factory takes effect only if it is set before SetUp.
 */
#include "online_env.h"

#include "morvik.h"
#include "relay_fixture.h"
#include "vexolink.h"
#include "vexolink_test.h"
#include "zoyelmrules.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace online {

namespace {

std::mutex violationsMu;
std::vector<std::string> violations;

void recordViolation(const char *rule) {
    std::lock_guard<std::mutex> lock(violationsMu);
    violations.emplace_back(rule);
}

// A UDP port free at this moment, drawn below the kernel's range of
// ephemeral ports, so no other program's passing socket holds it.
unsigned short freeLanPort() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Yields 20000 to 31999, while Linux by default hands out ephemeral ports from 32768 up.
        const auto port = static_cast<unsigned short>(20000 + rd() % 12000);
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return 0;
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
        sa.sin_port = htons(port);
        const bool free = bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
        close(fd);
        if (free)
            return port;
    }
    return 0;
}

QTemporaryDir *profile = nullptr;
ApplicationFactory applicationFactory = nullptr;
std::string relayText;

class OnlineEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Qt keeps references to argc and argv for the life of the application, so they are
        // static.
        static int argc = 1;
        static char name[] = "online_tests";
        static char *argv[] = {name, nullptr};
        profile = new QTemporaryDir();
        const QByteArray root = profile->path().toUtf8();
        // Set before the application exists, so that paths looked up from then on lie in the
        // temporary profile.
        setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
        setenv("HOME", root.constData(), 1);
        app.reset(applicationFactory ? applicationFactory(argc, argv)
                                     : new QCoreApplication(argc, argv));
        ZoYELMRules::setViolationHandler(recordViolation);
        AV_Set_Log_Path(nullptr, 0);
        relay = std::make_unique<vexolink::test::RelayFixture>(60000);
        ASSERT_TRUE(relay->ok());
        relayText = relay->address();
        // A LAN search port of this process alone, so parallel tests do not
        // hear each other.
        const unsigned short lanPort = freeLanPort();
        ASSERT_NE(0, lanPort);
        VEXO_Test_SetLanPort(lanPort);
        ASSERT_EQ(0, VEXO_Initialize2(0));
        ASSERT_GE(avInitialize(96), 0);
    }
    void TearDown() override {
        // The reverse of SetUp: the libraries shut down while the relay still runs, and the
        // directory goes last.
        avDeInitialize();
        VEXO_DeInitialize();
        relay.reset();
        app.reset();
        delete profile;
        profile = nullptr;
    }

private:
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<vexolink::test::RelayFixture> relay;
};

[[maybe_unused]] const auto *registered =
    ::testing::AddGlobalTestEnvironment(new OnlineEnvironment);

} // namespace

std::string nextUid() {
    static std::atomic<int> n{0};
    char buf[32];
    // Zero padding gives every UID 20 characters; the first is QTESTCAM000000000001.
    std::snprintf(buf, sizeof buf, "QTESTCAM%012d", ++n);
    return buf;
}

std::vector<std::string> takeViolations() {
    std::lock_guard<std::mutex> lock(violationsMu);
    std::vector<std::string> out;
    // The swap takes and empties the list under one lock, so no report is lost or returned twice.
    out.swap(violations);
    return out;
}

void setApplicationFactory(ApplicationFactory factory) {
    applicationFactory = factory;
}

std::string relayAddress() {
    return relayText;
}

QString profileDir() {
    return profile ? profile->path() : QString();
}

} // namespace online
