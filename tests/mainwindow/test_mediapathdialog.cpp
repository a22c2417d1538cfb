// The media folder dialog: choosing a folder and storing it.
#include "dialog_test_support.h"
#include "zoconfigure.h"
#include "zofileutils.h"
#include "zolanguage.h"
#include "zomediapathdialog.h"
#include "zotoast.h"
#include "zotoastview.h"
#include "zowidget.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

using namespace dialogtest;

namespace {

// Each test starts from the profile that ProfileTest sets up and with the English texts loaded, so
// label texts can be compared with literals. The language is process-wide state, hence the switch
// back to "none" before the base class takes the profile down.
class MediaPathDialogTest : public ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        ZoLanguage::setRoot(QUORRAL_LANGUAGE_DIR);
        ZoLanguage::setLanguage("english");
    }
    void TearDown() override {
        ZoLanguage::setLanguage("none");
        ProfileTest::TearDown();
    }
    static QString stored() {
        ZoConfigure conf;
        return conf.stringValue(ZoMediaPathDialog::settingKey, "<none>");
    }
    // Clicks the select button and answers the folder chooser: with a folder
    // to choose, or a cancel for an empty one.
    static void choose(ZoMediaPathDialog &dialog, const QString &folder) {
        bool missed = false;
        // The handler has to be in place before the click: the click opens the modal chooser and
        // returns only when that has closed, so nothing after it could answer.
        whenModal<QFileDialog>(
            [folder](QFileDialog *chooser) {
                EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
                if (folder.isEmpty()) {
                    chooser->reject();
                    return;
                }
                chooser->setDirectory(folder);
                chooser->selectFile(folder);
                // QFileDialog::accept is protected, so it is called by name through the
                // meta-object.
                QMetaObject::invokeMethod(chooser, "accept");
            },
            &missed);
        dialog.selectButton()->click();
        EXPECT_FALSE(missed) << "no folder chooser came up";
    }
};

TEST_F(MediaPathDialogTest, ShowsTheRootAndLaysOutItsChildren) {
    ZoMediaPathDialog dialog;
    ZoFileUtils files;
    EXPECT_EQ(dialog.pathLabel()->text(), files.mediaRoot());
    EXPECT_EQ(dialog.titleLabel()->text(), "Please choose where snapshots and videos are stored:");
    EXPECT_EQ(dialog.okButton()->text(), "OK");
    EXPECT_EQ(dialog.minimumSize(), QSize(480, 250));
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.size(), QSize(480, 250));
    EXPECT_EQ(dialog.titleLabel()->geometry(), QRect(20, 50, 440, 20));
    // The box spans x 21 to 459 of the 480 wide dialog, leaving 21 on both sides.
    EXPECT_EQ(dialog.pathBox()->geometry(), QRect(21, 80, 438, 40));
    EXPECT_EQ(dialog.pathLabel()->geometry(), QRect(5, 7, 408, 25));
    EXPECT_EQ(dialog.selectButton()->geometry(), QRect(399, 1, 38, 38));
    EXPECT_EQ(dialog.okButton()->geometry(), QRect(60, 160, 360, 50));
    EXPECT_EQ(dialog.closeButton()->geometry(), QRect(450, 15, 15, 15));
    // The OK button stays centred and keeps its distance from the bottom: x = (600 - 360) / 2 =
    // 120 and y = 300 - 90 = 210, as it was (480 - 360) / 2 = 60 and 250 - 90 = 160 before. The
    // window system may deliver the new size late, so the check polls for up to 2000 ms.
    dialog.resize(600, 300);
    EXPECT_TRUE(
        waitFor([&] { return dialog.okButton()->geometry() == QRect(120, 210, 360, 50); }, 2000));
}

TEST_F(MediaPathDialogTest, ChosenFolderIsStoredOnOk) {
    QTemporaryDir folder;
    ZoMediaPathDialog dialog;
    dialog.show();
    choose(dialog, folder.path());
    // QDir compares the folders, not the spelling, so a trailing slash or a symbolic link in the
    // temporary path makes no difference.
    EXPECT_EQ(QDir(dialog.pathLabel()->text()), QDir(folder.path()));
    dialog.okButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(QDir(stored()), QDir(folder.path()));
    // A ZoFileUtils made after OK must report the new folder, so the choice counts beyond the
    // dialog itself.
    ZoFileUtils files;
    EXPECT_EQ(QDir(files.mediaRoot()), QDir(folder.path()));
}

TEST_F(MediaPathDialogTest, CloseStoresNothing) {
    QTemporaryDir folder;
    {
        ZoConfigure conf;
        // An older value is stored first. Without it the test could not tell a setting left alone
        // from one that was never there.
        conf.setString(ZoMediaPathDialog::settingKey, profile() + "/old");
    }
    ZoMediaPathDialog dialog;
    dialog.show();
    choose(dialog, folder.path());
    // By now the label shows the new folder, so this proves that choosing alone writes nothing and
    // that only OK does.
    dialog.closeButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(stored(), profile() + "/old");
}

TEST_F(MediaPathDialogTest, CancelledChooserKeepsTheLabel) {
    ZoMediaPathDialog dialog;
    dialog.show();
    const QString before = dialog.pathLabel()->text();
    // The empty folder makes choose() reject the chooser.
    choose(dialog, QString());
    EXPECT_EQ(dialog.pathLabel()->text(), before);
}

TEST_F(MediaPathDialogTest, OkWithoutChoosingStoresTheShownRoot) {
    ZoMediaPathDialog dialog;
    const QString shown = dialog.pathLabel()->text();
    // Nothing is stored yet, so the label shows a default. OK then writes that default as an
    // explicit setting, even though no folder was chosen.
    EXPECT_EQ(stored(), "<none>");
    dialog.show();
    dialog.okButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(stored(), shown);
}

// The settings file cannot be written (a folder stands where it goes): OK
// says so in the dialog, which stays open, and nothing claims the folder.
TEST_F(MediaPathDialogTest, AFolderThatCannotBeStoredIsReportedAndTheDialogStays) {
    ZoFileUtils files;
    const QString ini = files.configureDir() + "/configure.ini";
    // mkpath fails where a plain file has the same name, so a settings file left by the set-up is
    // removed first.
    QFile::remove(ini);
    ASSERT_TRUE(QDir().mkpath(ini));
    ZoMediaPathDialog dialog;
    dialog.show();
    dialog.okButton()->click();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    // result() is Rejected for a dialog that has not been closed too, so only its visibility shows
    // that it stayed open.
    EXPECT_TRUE(dialog.isVisible());
    // Fatal on null, because the next check goes through the view.
    ASSERT_NE(dialog.toast()->view(), nullptr);
    EXPECT_EQ(dialog.toast()->view()->label()->text(),
              "The settings could not be saved (no room or no access)");
}

} // namespace
