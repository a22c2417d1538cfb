// The add, remove and exit flows against cameras on loopback.
#include "mainwindow_test_support.h"

#include "zoappcanceldialog.h"
#include "zodevicemanager.h"
#include "zomodalwork.h"
#include "zoyelmdevice.h"
#include "zoyelmdeviceadddialog.h"
#include "zoyelmdevicedeletedialog.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

using namespace mwtest;

namespace {

// Compared with the type of each message the simulated camera received, to tell whether the add
// flow asked for the device type.
const uint32_t kDeviceTypeRequest = 0x680;

// Each helper runs one dialog from start() to execUntilEnded() in a nested event loop and checks
// its return code. A test therefore reads as a plain sequence, and looks at the manager, the files
// and the simulated cameras between dialogs.
class FlowTest : public ManagerTest {
protected:
    // Looked up on every call, not kept, because a test may destroy the instance and create
    // another.
    ZoDeviceManager *manager() { return ZoDeviceManager::instance(); }

    // Runs the add dialog to its end; the dialog's result.
    int runAdd(const QString &code, int cancelAfterMs = -1, qint64 *cancelTook = nullptr) {
        // A negative cancelAfterMs means that nobody cancels. Otherwise the cancel button is
        // clicked that many milliseconds after the start, from inside the dialog's own loop.
        ZoYELMDeviceAddDialog dialog;
        dialog.start(code);
        QElapsedTimer sinceCancel;
        if (cancelAfterMs >= 0) {
            // The dialog is the timer's context, so a dialog that is destroyed before the time is
            // up takes the pending click with it.
            QTimer::singleShot(cancelAfterMs, &dialog, [&] {
                sinceCancel.start();
                dialog.cancelButton()->click();
            });
        }
        const int rc = dialog.execUntilEnded();
        // The clock becomes valid only when the click happens, so -1 tells the caller that the
        // dialog ended before it could be cancelled.
        if (cancelTook)
            *cancelTook = sinceCancel.isValid() ? sinceCancel.elapsed() : -1;
        // Accepted means only "not cancelled": Failed and Exists come back as Accepted too, so
        // callers must compare the result.
        EXPECT_EQ(rc == QDialog::Accepted, dialog.result() != ZoYELMDeviceAddDialog::Cancelled);
        return dialog.result();
    }

    // Gives the camera's own entry, also when a group holds the camera, and null once the manager
    // no longer knows the UID.
    ZoDeviceGroup *entryOf(const online::TestCamera &camera) {
        ZoDevice *d = manager()->findDevice(QString::fromStdString(camera.uid()));
        return d ? manager()->findDeviceGroup(d) : nullptr;
    }

    // The entry object outlives its removal: the dialog takes it out of the manager's list, and
    // the test deletes it afterwards.
    void runRemove(ZoDeviceGroup *entry) {
        ZoYELMDeviceDeleteDialog dialog;
        dialog.start(entry);
        EXPECT_EQ(dialog.execUntilEnded(), 1);
    }

    // Digests the camera and entry files. Sorting by name keeps the digest the same from run to
    // run, and hashing the names as well makes an added or renamed file show, even an empty one.
    QByteArray hashOfFiles() {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (const char *sub : {"ZoYELM", "ZoYELMGroup"}) {
            QDir dir(devicesDir() + "/" + QString(sub));
            for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
                QFile f(dir.filePath(name));
                f.open(QIODevice::ReadOnly);
                hash.addData(name.toUtf8());
                hash.addData(f.readAll());
            }
        }
        return hash.result();
    }
};

TEST_F(FlowTest, AddConnectsNamesAndSaves) {
    online::TestCamera &first = startCamera();
    online::TestCamera &pinned = startCamera("4321");
    ASSERT_EQ(runAdd(codeFor(first.uid())), ZoYELMDeviceAddDialog::Added);
    const QString code = codeFor(pinned.uid(), "4321");
    ASSERT_EQ(runAdd(code), ZoYELMDeviceAddDialog::Added);

    // The newest entry comes first, named without the PIN.
    ASSERT_EQ(manager()->groups().size(), 2);
    ZoDeviceGroup *entry = manager()->groups()[0];
    EXPECT_EQ(entry, entryOf(pinned));
    // Characters 17 to 19 are the last three of the 20-character UID and 20 is the check
    // character. A PIN starts at 21, so it stays out of the name.
    EXPECT_EQ(entry->name(), "Camera" + code.mid(17, 4));
    EXPECT_FALSE(entry->name().contains("4321"));
    // groupIndex follows the position in the list, so the older entry has moved from 0 to 1.
    EXPECT_EQ(entry->groupIndex, 0);
    EXPECT_EQ(manager()->groups()[1]->groupIndex, 1);
    EXPECT_TRUE(entry->firstDevice()->isOnline());
    // Queued slots run in the thread an object belongs to, so both the entry and its camera have
    // to belong to the application's thread.
    EXPECT_EQ(entry->thread(), QApplication::instance()->thread());
    EXPECT_EQ(entry->firstDevice()->thread(), QApplication::instance()->thread());

    EXPECT_EQ(cameraFiles().size(), 2);
    EXPECT_EQ(entryFiles().size(), 2);
    const QString cameraFile =
        devicesDir() + "/ZoYELM/" + QString::fromStdString(pinned.uid()) + ".xml";
    // The mask in the permission check drops Qt's separate owner bits and keeps user, group and
    // other, so access for group or other fails it.
    ASSERT_TRUE(QFile::exists(cameraFile));
    // Read and write for the user alone.
    EXPECT_EQ(QFile(cameraFile).permissions() & 0x0FFF, QFile::ReadUser | QFile::WriteUser);
    // One login for the whole add: the camera is not connected a second time when it is saved.
    EXPECT_EQ(pinned.loginsAnswered(), 1);
    bool askedType = false;
    for (const online::Received &r : pinned.received())
        askedType = askedType || r.type == kDeviceTypeRequest;
    EXPECT_TRUE(askedType);
}

TEST_F(FlowTest, AddRefusals) {
    online::TestCamera &known = startCamera();
    ASSERT_EQ(runAdd(codeFor(known.uid())), ZoYELMDeviceAddDialog::Added);
    // Taken with one camera stored; every refusal below has to leave these files as they are.
    const QByteArray before = hashOfFiles();

    // A known code is answered without pausing the connect thread: a
    // connect it has in progress on another camera goes on undisturbed.
    online::TestCamera &stall = startCamera();
    // The camera accepts the session but leaves the login unanswered, which keeps the connect in
    // progress.
    stall.answerLogin = false;
    manager()->stopInitThread();
    // This puts the camera in the manager without an entry or a file, so the group count and the
    // digest at the end still match.
    ASSERT_TRUE(manager()->addDevice(new ZoYELMDevice(codeFor(stall.uid()))));
    manager()->startInitThread();
    ASSERT_TRUE(online::TestCamera::waitUntil([&] { return stall.sessionsAccepted() == 1; }, 5000));
    const int stops = manager()->initThreadStops();
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(runAdd(codeFor(known.uid())), ZoYELMDeviceAddDialog::Exists);
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_EQ(known.sessionsAccepted(), 1);
    EXPECT_EQ(manager()->initThreadStops(), stops);
    EXPECT_TRUE(manager()->isInitThreadRunning());
    // A connect that had been broken off and begun again would show here as a second accepted
    // session.
    EXPECT_EQ(stall.sessionsAccepted(), 1);
    EXPECT_EQ(stall.openSessions(), 1);

    // The password the code carries is not the camera's.
    online::TestCamera &other = startCamera("1111");
    EXPECT_EQ(runAdd(codeFor(other.uid(), "2222")), ZoYELMDeviceAddDialog::Failed);
    // A code whose check character is wrong resolves to nothing.
    QString bad = codeFor(other.uid());
    // Picks a letter that differs from the present check character whatever that is: A becomes B,
    // anything else becomes A.
    bad[20] = bad[20] == 'A' ? 'B' : 'A';
    EXPECT_EQ(runAdd(bad), ZoYELMDeviceAddDialog::Failed);
    EXPECT_EQ(manager()->groups().size(), 1);
    EXPECT_EQ(hashOfFiles(), before);
}

TEST_F(FlowTest, CancelOfANeverAnsweringCameraIsPrompt) {
    online::TestCamera &reachable = startCamera();
    ASSERT_EQ(runAdd(codeFor(reachable.uid())), ZoYELMDeviceAddDialog::Added);
    online::TestCamera &mute = startCamera();
    mute.answerLogin = false;
    qint64 took = -1;
    EXPECT_EQ(runAdd(codeFor(mute.uid()), 1000, &took), ZoYELMDeviceAddDialog::Cancelled);
    // Zero or more proves that the click took place, so the dialog did not end by itself within
    // the first second.
    EXPECT_GE(took, 0);
    EXPECT_LT(took, 1000);
    // Only the reachable camera is left; the cancelled one has neither an entry nor a file.
    EXPECT_EQ(manager()->groups().size(), 1);
    EXPECT_EQ(cameraFiles().size(), 1);
    // The connect thread runs again.
    EXPECT_TRUE(manager()->isInitThreadRunning());
}

TEST_F(FlowTest, RemoveGroupAndCamera) {
    online::TestCamera &a = startCamera();
    online::TestCamera &b = startCamera();
    ASSERT_EQ(runAdd(codeFor(a.uid())), ZoYELMDeviceAddDialog::Added);
    ASSERT_EQ(runAdd(codeFor(b.uid())), ZoYELMDeviceAddDialog::Added);
    ZoDevice *da = entryOf(a)->firstDevice();
    ZoDevice *db = entryOf(b)->firstDevice();
    ZoDeviceGroup *group = addGroupOf({da, db}, "Both");
    // Two camera entries and the group.
    ASSERT_EQ(entryFiles().size(), 3);

    // A group: only its file goes.
    runRemove(group);
    EXPECT_FALSE(manager()->groups().contains(group));
    delete group;
    EXPECT_EQ(entryFiles().size(), 2);
    EXPECT_EQ(cameraFiles().size(), 2);
    EXPECT_TRUE(da->isOnline());

    // A camera in a group: both files go, its session closes, the group
    // lists one fewer.
    ZoDeviceGroup *pair = addGroupOf({da, db}, "Pair");
    ZoDeviceGroup *entry = entryOf(a);
    runRemove(entry);
    EXPECT_FALSE(manager()->groups().contains(entry));
    delete entry;
    EXPECT_EQ(manager()->findDevice(QString::fromStdString(a.uid())), nullptr);
    EXPECT_EQ(cameraFiles().size(), 1);
    EXPECT_EQ(entryFiles().size(), 2);
    EXPECT_EQ(pair->devices().size(), 1);
    // The group still lists both UIDs although only one of them resolves to a camera now.
    EXPECT_EQ(pair->uids().size(), 2);
    // The camera notices the closing on its own side some time later, hence the polling.
    EXPECT_TRUE(online::TestCamera::waitUntil([&] { return a.openSessions() == 0; }, 3000));
    EXPECT_TRUE(db->isOnline());
}

TEST_F(FlowTest, RemoveDoesNotWaitForAnUnreachableCamera) {
    online::TestCamera &a = startCamera();
    ASSERT_EQ(runAdd(codeFor(a.uid())), ZoYELMDeviceAddDialog::Added);
    // A stored camera whose connect stalls: the connect thread waits on it.
    online::TestCamera &stall = startCamera();
    stall.answerLogin = false;
    auto *device = new ZoYELMDevice(codeFor(stall.uid()));
    manager()->stopInitThread();
    ASSERT_TRUE(manager()->addDevice(device));
    manager()->startInitThread();
    // Timing starts only once the stalled connect is really under way.
    ASSERT_TRUE(online::TestCamera::waitUntil([&] { return stall.sessionsAccepted() == 1; }, 5000));

    QElapsedTimer timer;
    timer.start();
    ZoDeviceGroup *entry = entryOf(a);
    runRemove(entry);
    delete entry;
    // Far from the 20 s watchdog; a loaded machine adds a few hundred ms.
    std::printf("figure: removal while a connect stalls: %lld ms\n", timer.elapsed());
    EXPECT_LT(timer.elapsed(), 2500);
}

TEST_F(FlowTest, EntryWhoseCameraFileWasLostIsRemoved) {
    online::TestCamera &a = startCamera();
    ASSERT_EQ(runAdd(codeFor(a.uid())), ZoYELMDeviceAddDialog::Added);
    // The file goes while no manager exists; the next instance then reads an entry whose camera is
    // missing.
    ZoDeviceManager::destroyInstance();
    ASSERT_TRUE(
        QFile::remove(devicesDir() + "/ZoYELM/" + QString::fromStdString(a.uid()) + ".xml"));
    ZoDeviceManager::createInstance(devicesDir());
    ASSERT_EQ(manager()->groups().size(), 1);
    ZoDeviceGroup *orphan = manager()->groups()[0];
    // The entry is kept without a camera, so removal has to cope with a null first device.
    EXPECT_EQ(orphan->firstDevice(), nullptr);
    runRemove(orphan);
    EXPECT_TRUE(manager()->groups().isEmpty());
    delete orphan;
    EXPECT_TRUE(entryFiles().isEmpty());
}

TEST_F(FlowTest, ExitClosesEverySessionAndWritesNothing) {
    online::TestCamera &a = startCamera();
    online::TestCamera &b = startCamera();
    ASSERT_EQ(runAdd(codeFor(a.uid())), ZoYELMDeviceAddDialog::Added);
    ASSERT_EQ(runAdd(codeFor(b.uid())), ZoYELMDeviceAddDialog::Added);
    const QByteArray before = hashOfFiles();
    {
        ZoAppCancelDialog dialog;
        EXPECT_EQ(dialog.execUntilEnded(), 1);
    }
    EXPECT_TRUE(manager()->devices().isEmpty());
    EXPECT_FALSE(manager()->isInitThreadRunning());
    EXPECT_TRUE(online::TestCamera::waitUntil(
        [&] { return a.openSessions() == 0 && b.openSessions() == 0; }, 3000));
    // Exit empties the manager's device list in memory only; the stored cameras are there for the
    // next start.
    EXPECT_EQ(hashOfFiles(), before);
}

TEST_F(FlowTest, RestartDuringADialogWaitsForIt) {
    online::TestCamera &a = startCamera();
    ASSERT_EQ(runAdd(codeFor(a.uid())), ZoYELMDeviceAddDialog::Added);
    ZoDeviceGroup *entry = entryOf(a);
    bool removed = false;
    // Both timers wait for a loop: this one fires in exec() below, the inner one in the dialog's
    // nested loop, so the restart is requested while the dialog is up.
    QTimer::singleShot(0, [&] {
        ZoYELMDeviceDeleteDialog dialog;
        dialog.start(entry);
        QTimer::singleShot(0, [] { ZoModalWork::requestExit(-1); });
        dialog.execUntilEnded();
        removed = !manager()->groups().contains(entry);
    });
    // The dialog ran to its end before the loop ended with the restart.
    EXPECT_EQ(QApplication::exec(), -1);
    EXPECT_TRUE(removed);
    // The request was used up by ending the loop and cannot end a later one.
    EXPECT_FALSE(ZoModalWork::hasPending());
    delete entry;
}

} // namespace
