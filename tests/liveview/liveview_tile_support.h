#pragma once
// Shared by the tile, pad, information page and grid tests: a profile with
// the program's folders, cameras that never connect, and modal dialogs
// answered by the test.

#include "liveview_test_support.h"
#include "zofileutils.h"
#include "zoyelmdevice.h"
#include "zoyelmrequest.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QTimer>

#include <memory>
#include <string>
#include <thread>
#include <vector>

inline std::ostream &operator<<(std::ostream &os, const QRect &r) {
    return os << "(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
}

namespace liveviewtest {

// A profile whose folder object exists for the case.
class FolderTest : public ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        ZoFileUtils::createInstance();
    }
    void TearDown() override {
        ZoFileUtils::destroyInstance();
        ProfileTest::TearDown();
    }
};

// A P2P camera that is never connected: what it is asked stays queued.
inline std::unique_ptr<ZoYELMDevice> offlineCamera(const QString &uid, int mode = 0) {
    auto device = std::make_unique<ZoYELMDevice>();
    device->setUid(uid);
    device->setDeviceUid(uid);
    device->setName(QStringLiteral("Cam ") + uid.right(2));
    device->setDisplayName(QStringLiteral("Cam ") + uid.right(2));
    device->setMode(mode);
    return device;
}

// A reply as the camera's receive thread hands it out: from a thread of its
// own, so what the listeners emit is queued to the GUI thread.
inline void reply(ZoYELMDevice *device, int type, const std::vector<uint8_t> &payload) {
    std::thread receiver([&] {
        ZoYELMResponse response(type, reinterpret_cast<const char *>(payload.data()),
                                int(payload.size()));
        device->dispatchResponse(&response);
    });
    receiver.join();
}

// Answers the next modal dialog that opens (accept or reject) and records
// its object name. The dialog runs its own loop, so the answer comes from a
// timer of the test.
class DialogAnswer {
public:
    explicit DialogAnswer(bool accept) : accept(accept) {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            auto *dialog = qobject_cast<QDialog *>(modal);
            if (!dialog)
                return;
            names.push_back(dialog->objectName());
            texts.push_back(dialogText(dialog));
            if (this->accept)
                dialog->accept();
            else
                dialog->reject();
        });
        timer.start();
    }
    static QString dialogText(QDialog *dialog) {
        QString all;
        for (QLabel *label : dialog->findChildren<QLabel *>())
            all += label->text() + QLatin1Char('|');
        return all;
    }
    bool accept;
    QTimer timer;
    std::vector<QString> names;
    std::vector<QString> texts;
};

} // namespace liveviewtest
