#ifndef LIVE_E2E_SUPPORT_H
#define LIVE_E2E_SUPPORT_H

// Live tiles and the grid against simulated cameras in this process, through
// a relay on loopback: more than one camera, each camera's own log of what it
// received, screenshots.

#include "liveview_tile_support.h"
#include "playback_e2e_support.h"

#include <QDir>
#include <QProcess>

#include <dirent.h>

namespace liveviewtest {

class LiveE2ETest : public PlaybackE2ETest {
protected:
    void SetUp() override {
        PlaybackE2ETest::SetUp();
        ZoFileUtils::createInstance();
        options.video.width = 320;
        options.video.height = 180;
        options.video.fps = 25;
    }
    void TearDown() override {
        for (auto &d : extra)
            d->uninit();
        extra.clear();
        ZoFileUtils::destroyInstance();
        PlaybackE2ETest::TearDown();
    }
    // Starts `count` cameras; camera 0 is `device`, the others connected too.
    void startCameras(int count) {
        options.count = count;
        ASSERT_NO_FATAL_FAILURE(start());
        device.setDeviceUid(device.uid());
        device.setDisplayName(QStringLiteral("Garden"));
        for (int i = 1; i < count; ++i) {
            auto d = std::make_unique<ZoYELMDevice>();
            const auto &c = fleet->camera(size_t(i)).config();
            d->setUid(QString::fromStdString(c.uid));
            d->setDeviceUid(QString::fromStdString(c.uid));
            d->setPassword(QString::fromStdString(c.password));
            d->setDisplayName(QString::fromStdString(c.name));
            ASSERT_EQ(d->init(), 0) << c.uid;
            extra.push_back(std::move(d));
        }
    }
    ZoYELMDevice *camera(int i) { return i == 0 ? &device : extra[size_t(i - 1)].get(); }
    // What one camera received, in order.
    std::vector<CameraMessage> receivedBy(const QString &uid, uint32_t type = 0) {
        return readCameraMessages(logPath, uid, type);
    }
    static int threadCount() {
        int n = 0;
        if (DIR *d = opendir("/proc/self/task")) {
            while (dirent *e = readdir(d))
                n += e->d_name[0] != '.';
            closedir(d);
        }
        return n;
    }
    // Saved only when QUORRAL_SHOTS_DIR names a folder.
    static void shot(QWidget *w, const QString &name) {
        const QString dir = QString::fromLocal8Bit(qgetenv("QUORRAL_SHOTS_DIR"));
        if (dir.isEmpty() || !QDir().mkpath(dir))
            return;
        w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    std::vector<std::unique_ptr<ZoYELMDevice>> extra;
};

} // namespace liveviewtest

#endif
