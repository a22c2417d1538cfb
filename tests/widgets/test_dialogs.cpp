// The dialog base and the ready-made dialogs: look, layout, results, the
// input limit, dragging and modality.
#include "widgets_test_support.h"
#include "zoalertdialog.h"
#include "zoconfirmdialog.h"
#include "zodialog.h"
#include "zodirectorydialog.h"
#include "zoinputdialog.h"
#include "zolanguage.h"
#include "zoversiondialog.h"

#include <QCursor>
#include <QDesktopServices>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>
#include <string>

using namespace widgetstest;

namespace {

// Drives real dialog widgets and compares what they draw, where they sit and what exec() returns
// with fixed values. Looks are read back as single pixels of a grabbed image, at points chosen to
// miss labels and text. Because exec() blocks, clicks and measurements are queued beforehand with
// zero-delay timers that fire once its event loop runs, and a late done(-1) ends a dialog that
// ignores its click. The language is shared by all dialogs, so the test that changes it sets
// "none" at the end and the others see the bare lookup keys.
const std::string kBlue = "#19a4ff";
const std::string kWhite = "#ffffff";
const std::string kFrame = "#cccccc";

// The colour drawn at a point of the widget, as "#rrggbb".
std::string pixelOf(QWidget *w, QPoint at) {
    // grab() renders the widget together with its children, so a point under a label or button
    // gives that child's colour. name() yields lower-case hex, which is why the constants above
    // are lower case.
    return w->grab().toImage().pixelColor(at).name().toStdString();
}

// What the dialog's look draws: a white face in a grey frame.
void expectDialogLook(QWidget *dialog, const char *name) {
    // The left edge halfway down is frame. The second point, at y 30, lies above the topmost label
    // of each dialog checked (y 45 in the input dialog) and well left of the close button.
    EXPECT_EQ(pixelOf(dialog, QPoint(0, dialog->height() / 2)), kFrame) << name;
    EXPECT_EQ(pixelOf(dialog, QPoint(dialog->width() / 4, 30)), kWhite) << name;
}

// A blue button is filled blue; a white one has a blue frame round a white
// face. Both are looked at above their text.
void expectBlueButton(QWidget *button, const char *name) {
    // Three pixels down is inside any frame line and still above the text.
    EXPECT_EQ(pixelOf(button, QPoint(button->width() / 2, 3)), kBlue) << name;
}
void expectWhiteButton(QWidget *button, const char *name) {
    // Row 0 is the frame line and row 3 the face, so the two checks together tell a framed white
    // button from a filled one.
    EXPECT_EQ(pixelOf(button, QPoint(button->width() / 2, 0)), kBlue) << name;
    EXPECT_EQ(pixelOf(button, QPoint(button->width() / 2, 3)), kWhite) << name;
}

// A child widget and the place it should have, in the coordinates of its dialog.
struct Child {
    QWidget *widget;
    QRect rect;
};

void expectLayout(QWidget *dialog, QSize size, const std::vector<Child> &children,
                  const char *name) {
    EXPECT_EQ(dialog->size(), size) << name;
    // A minimum equal to the size means the window cannot be made smaller than its fixed layout.
    EXPECT_EQ(dialog->minimumSize(), size) << name;
    for (size_t i = 0; i < children.size(); ++i)
        EXPECT_EQ(children[i].widget->geometry(), children[i].rect) << name << " child " << i;
}

void showAndWait(QWidget *w) {
    w->show();
    // Geometry and pixels are dependable only once the window is on the screen. A failure here is
    // recorded but leaves only this helper; the calling test goes on.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
}

TEST(WidgetsDialogLayout, AlertAndConfirmPlaceTheirButtonsOppositely) {
    ZoAlertDialog alert;
    alert.setTitle("Camera offline");
    alert.setText("text");
    showAndWait(&alert);
    // The two buttons are 184 wide and start at x 40 and x 256. Alert has ok on the left and
    // cancel on the right, while confirm below has cancel on the left. The close button ends at
    // 452 + 15 = 467, 15 short of the right edge.
    expectLayout(&alert, QSize(482, 354),
                 {{alert.titleLabel(), QRect(15, 80, 452, 45)},
                  {alert.textLabel(), QRect(20, 138, 442, 45)},
                  {alert.okButton(), QRect(40, 250, 184, 54)},
                  {alert.cancelButton(), QRect(256, 250, 184, 54)},
                  {alert.closeButton(), QRect(452, 15, 15, 15)}},
                 "alert");
    expectDialogLook(&alert, "alert");
    expectBlueButton(alert.okButton(), "alert ok");
    expectWhiteButton(alert.cancelButton(), "alert cancel");
    // No language has been loaded, so the button shows its lookup key rather than a translated
    // text.
    EXPECT_EQ(alert.okButton()->text(), "ok");
    EXPECT_EQ(alert.okButton()->font().pixelSize(), 16);
    EXPECT_EQ(alert.titleLabel()->font().pixelSize(), 18);
    EXPECT_EQ(alert.textLabel()->font().pixelSize(), 15);
    EXPECT_EQ(alert.titleLabel()->alignment(), Qt::AlignCenter);
    EXPECT_EQ(alert.textLabel()->alignment(), Qt::AlignHCenter | Qt::AlignTop);

    ZoConfirmDialog confirm;
    showAndWait(&confirm);
    expectLayout(&confirm, QSize(482, 354),
                 {{confirm.titleLabel(), QRect(15, 80, 452, 45)},
                  {confirm.textLabel(), QRect(20, 138, 442, 45)},
                  {confirm.cancelButton(), QRect(40, 250, 184, 54)},
                  {confirm.confirmButton(), QRect(256, 250, 184, 54)},
                  {confirm.closeButton(), QRect(452, 15, 15, 15)}},
                 "confirm");
    // The accepting button is white here, unlike the blue ok button of the alert.
    expectWhiteButton(confirm.confirmButton(), "confirm confirm");
    EXPECT_EQ(confirm.confirmButton()->text(), "confirm");
    EXPECT_EQ(confirm.cancelButton()->text(), "cancel");
    expectDialogLook(&confirm, "confirm");
}

TEST(WidgetsDialogLayout, InputVersionAndDirectory) {
    ZoInputDialog input;
    input.setTitle("Please input device name");
    showAndWait(&input);
    // The title's height is taken from the widget instead of being fixed. It is only required to
    // be positive and is then put into the expected rectangle.
    const int titleHeight = input.titleLabel()->height();
    EXPECT_GT(titleHeight, 0);
    expectLayout(&input, QSize(482, 260),
                 {{input.titleLabel(), QRect(20, 45, 442, titleHeight)},
                  {input.lineEdit(), QRect(20, 107, 442, 45)},
                  {input.okButton(), QRect(61, 180, 360, 50)},
                  {input.closeButton(), QRect(452, 15, 15, 15)}},
                 "input");
    expectDialogLook(&input, "input");
    // The style sheet is compared as one exact string, so even a changed space fails here.
    EXPECT_EQ(input.lineEdit()->styleSheet(),
              "QLineEdit {border:1px solid;border-radius:5px;border-color:rgb(128, 128, 128);"
              "color:rgb(0, 0, 0);background-color: rgb(255, 255, 255); }QLineEdit:focus "
              "{border:1px solid;border-radius:5px;border-color:rgb(128, 128, 128);color:rgb(0, "
              "0, 0);background-color: rgb(255, 255, 255);}");
    expectBlueButton(input.okButton(), "input ok");
    EXPECT_EQ(input.okButton()->text(), "ok");
    EXPECT_EQ(input.okButton()->font().pixelSize(), 18);
    EXPECT_TRUE(input.titleLabel()->wordWrap());

    ZoVersionDialog version;
    showAndWait(&version);
    expectLayout(&version, QSize(376, 128),
                 {{version.label(), QRect(10, 49, 356, 30)},
                  {version.closeButton(), QRect(346, 15, 15, 15)}},
                 "version");
    // The label is the translated key, then a colon and the version number; without a language the
    // key itself shows.
    EXPECT_EQ(version.label()->text(), "current_version: 1.1.6");
    EXPECT_EQ(version.label()->styleSheet(), "QLabel{color:rgba(102, 102, 102, 255);}");

    ZoDirectoryDialog directory;
    directory.setTitle("The video you recorded is save to");
    directory.setPath("/home/user/Video");
    showAndWait(&directory);
    // This title spans the full 482 pixels from x 0, unlike the inset titles of the other dialogs.
    expectLayout(&directory, QSize(482, 354),
                 {{directory.titleLabel(), QRect(0, 80, 482, 20)},
                  {directory.pathLabel(), QRect(20, 138, 442, 45)},
                  {directory.openButton(), QRect(40, 250, 184, 54)},
                  {directory.cancelButton(), QRect(256, 250, 184, 54)},
                  {directory.closeButton(), QRect(452, 15, 15, 15)}},
                 "directory");
    expectDialogLook(&directory, "directory");
    expectDialogLook(&version, "version");
    expectBlueButton(directory.openButton(), "directory open");
    expectWhiteButton(directory.cancelButton(), "directory cancel");
    EXPECT_EQ(directory.openButton()->text(), "open_the_folder");
    EXPECT_EQ(directory.cancelButton()->text(), "cancel");
    EXPECT_EQ(directory.openButton()->font().pixelSize(), 16);
    EXPECT_EQ(directory.pathLabel()->alignment(), Qt::AlignHCenter | Qt::AlignTop);
    EXPECT_TRUE(directory.pathLabel()->wordWrap());
    EXPECT_EQ(version.label()->font().pixelSize(), 18);
    EXPECT_EQ(directory.pathLabel()->text(), "/home/user/Video");
}

TEST(WidgetsDialogLayout, CloseButtonsUseTheCloseImages) {
    ZoAlertDialog alert;
    // Normal and pressed share one image. The hover rule comes last, and with equal weight the
    // later rule wins in a style sheet, so a button pressed under the cursor keeps the hover
    // image.
    EXPECT_EQ(alert.closeButton()->styleSheet(),
              "QPushButton{border-image:url(:/resources/close_normal.png);}\n"
              "QPushButton:pressed{border-image:url(:/resources/close_normal.png);}\n"
              "QPushButton:hover{border-image:url(:/resources/close_hover.png);}\n"
              "QToolTip{background-color:#ffffff;border:1px;border-color:#888888;"
              "color:#222222;}");
}

// The buttons look their keys up through a helper, out of sight of the key
// scan: check the shipped texts reach them.
TEST(WidgetsDialogLabels, ButtonsShowTheShippedTexts) {
    struct Case {
        const char *language;
        QString ok, cancel, confirm, open, version;
    };
    const std::vector<Case> cases = {
        {"english", "OK", "Cancel", "Confirm", "Open the folder", "Current version: 1.1.6"},
        {"chinese", QString::fromUtf8("确定"), QString::fromUtf8("取消"), QString::fromUtf8("确认"),
         QString::fromUtf8("打开文件夹"), QString::fromUtf8("当前版本: 1.1.6")},
    };
    // The root must be set before a language is chosen, since the texts are looked up under it.
    ZoLanguage::setRoot(QUORRAL_LANGUAGE_DIR);
    for (const Case &c : cases) {
        ZoLanguage::setLanguage(c.language);
        // The dialogs are made anew after each setLanguage, so the texts they show belong to that
        // language.
        ZoAlertDialog alert;
        ZoConfirmDialog confirm;
        ZoInputDialog input;
        ZoDirectoryDialog directory;
        ZoVersionDialog version;
        EXPECT_EQ(alert.okButton()->text(), c.ok) << c.language;
        EXPECT_EQ(alert.cancelButton()->text(), c.cancel) << c.language;
        EXPECT_EQ(confirm.confirmButton()->text(), c.confirm) << c.language;
        EXPECT_EQ(confirm.cancelButton()->text(), c.cancel) << c.language;
        EXPECT_EQ(input.okButton()->text(), c.ok) << c.language;
        EXPECT_EQ(directory.openButton()->text(), c.open) << c.language;
        EXPECT_EQ(directory.cancelButton()->text(), c.cancel) << c.language;
        EXPECT_EQ(version.label()->text(), c.version) << c.language;
    }
    // The other cases see the keys themselves.
    ZoLanguage::setLanguage("none");
    EXPECT_EQ(ZoLanguage::translate("ok"), "ok");
}

TEST(WidgetsDialogLabels, DataShowsAsPlainText) {
    // By default a QLabel guesses whether its text is markup, and this name would be drawn bold
    // with an image. The labels must show the tags as they were entered.
    const QString name = "<b>Front door</b><img src=x>";
    ZoAlertDialog alert;
    alert.setTitle(name);
    alert.setText(name);
    ZoInputDialog input;
    input.setTitle(name);
    ZoDirectoryDialog directory;
    directory.setTitle(name);
    directory.setPath(name);
    for (QLabel *label : {alert.titleLabel(), alert.textLabel(), input.titleLabel(),
                          directory.titleLabel(), directory.pathLabel()}) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->text(), name);
    }
}

// Runs exec() and clicks the button chosen once the dialog is up.
int execAndClick(QDialog *dialog, const std::function<QWidget *()> &button) {
    // The zero delay lets the click run only when exec() has started its event loop. The dialog is
    // the timer's context, so a timer still pending is dropped when the dialog is destroyed. The
    // button comes as a function and is looked up at the moment of the click.
    QTimer::singleShot(0, dialog, [dialog, button] {
        if (!dialog->isVisible())
            return;
        QTest::mouseClick(button(), Qt::LeftButton);
    });
    // A dialog that ignores the click would hang the test: close it late.
    QTimer::singleShot(3000, dialog, [dialog] { dialog->done(-1); });
    // A dialog closed by the late timer returns -1, which matches neither 1 nor 0, so an ignored
    // click fails the caller's comparison instead of passing as a rejection.
    return dialog->exec();
}

// Checks every listed button by clicking it in a running dialog: 1 is QDialog::Accepted and 0 is
// QDialog::Rejected.
TEST(WidgetsDialogResults, ButtonsAcceptOrReject) {
    struct Case {
        const char *name;
        std::function<QDialog *()> make;
        std::function<QWidget *(QDialog *)> button;
        int result;
    };
    // The two functions of a row belong together: the cast in the second must name the class the
    // first creates, because static_cast does not check it.
    const std::vector<Case> cases = {
        {"alert ok", [] { return new ZoAlertDialog; },
         [](QDialog *d) { return static_cast<ZoAlertDialog *>(d)->okButton(); }, 1},
        {"alert cancel", [] { return new ZoAlertDialog; },
         [](QDialog *d) { return static_cast<ZoAlertDialog *>(d)->cancelButton(); }, 0},
        {"alert close", [] { return new ZoAlertDialog; },
         [](QDialog *d) { return static_cast<ZoAlertDialog *>(d)->closeButton(); }, 0},
        {"confirm confirm", [] { return new ZoConfirmDialog; },
         [](QDialog *d) { return static_cast<ZoConfirmDialog *>(d)->confirmButton(); }, 1},
        {"confirm cancel", [] { return new ZoConfirmDialog; },
         [](QDialog *d) { return static_cast<ZoConfirmDialog *>(d)->cancelButton(); }, 0},
        {"confirm close", [] { return new ZoConfirmDialog; },
         [](QDialog *d) { return static_cast<ZoConfirmDialog *>(d)->closeButton(); }, 0},
        {"input ok with text",
         [] {
             // The text is needed for this case: ok leaves the dialog open while the input is
             // empty, as the next test shows.
             auto *d = new ZoInputDialog;
             d->setText("Garden");
             return d;
         },
         [](QDialog *d) { return static_cast<ZoInputDialog *>(d)->okButton(); }, 1},
        {"input close", [] { return new ZoInputDialog; },
         [](QDialog *d) { return static_cast<ZoInputDialog *>(d)->closeButton(); }, 0},
        {"version close", [] { return new ZoVersionDialog; },
         [](QDialog *d) { return static_cast<ZoVersionDialog *>(d)->closeButton(); }, 0},
        {"directory cancel", [] { return new ZoDirectoryDialog; },
         [](QDialog *d) { return static_cast<ZoDirectoryDialog *>(d)->cancelButton(); }, 0},
        {"directory close", [] { return new ZoDirectoryDialog; },
         [](QDialog *d) { return static_cast<ZoDirectoryDialog *>(d)->closeButton(); }, 0},
    };
    for (const Case &c : cases) {
        // The dialogs are made without a parent, so this pointer owns them. Destroying one also
        // drops its 3 s timer, which would otherwise still be waiting.
        std::unique_ptr<QDialog> dialog(c.make());
        QDialog *d = dialog.get();
        EXPECT_EQ(execAndClick(d, [&] { return c.button(d); }), c.result) << c.name;
    }
}

TEST(WidgetsDialogResults, InputOkDoesNothingWhileEmpty) {
    ZoInputDialog dialog;
    bool stillOpen = false;
    QTimer::singleShot(0, &dialog, [&] {
        QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
        // The 50 ms give the click time to take effect before the dialog is looked at. The close
        // button then ends exec(), so the test does not need the late timer.
        QTimer::singleShot(50, &dialog, [&] {
            stillOpen = dialog.isVisible();
            QTest::mouseClick(dialog.closeButton(), Qt::LeftButton);
        });
    });
    QTimer::singleShot(3000, &dialog, [&] { dialog.done(-1); });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    // Needed beside the result, because Rejected alone would not show that the dialog outlived the
    // ok click. The flag also stays false if the inner timer never ran.
    EXPECT_TRUE(stillOpen);
}

// Collects the URLs handed to the desktop. The URL handler is called by slot name, so this must be
// a QObject with a declared slot, and its moc output is included at the end of the file.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

TEST(WidgetsDialogResults, OpenFolderHandsTheDesktopALocalFileUrl) {
    UrlCatcher catcher;
    // From here on file URLs go to the catcher instead of opening a file manager.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    // A space, #, % and ? are legal in file names but have a meaning in URLs. A path parsed as URL
    // text would lose what follows # or ? or have % read as an escape.
    const QStringList paths = {"/home/user/Quorral/ABC-123/Screenshot", "/tmp/media #2/Video 2026",
                               "/tmp/50%/a?b"};
    for (const QString &path : paths) {
        ZoDirectoryDialog dialog;
        dialog.setPath(path);
        EXPECT_EQ(execAndClick(&dialog, [&] { return dialog.openButton(); }), QDialog::Accepted);
    }
    // Taken off while catcher still exists, so no later file URL is sent to a destroyed object.
    QDesktopServices::unsetUrlHandler("file");
    // Stops the test on a wrong count, because the loop below indexes urls by the position in
    // paths.
    ASSERT_EQ(catcher.urls.size(), paths.size());
    for (int i = 0; i < paths.size(); ++i) {
        EXPECT_TRUE(catcher.urls[i].isLocalFile()) << paths[i];
        EXPECT_EQ(catcher.urls[i].toLocalFile(), paths[i]);
        EXPECT_TRUE(catcher.urls[i].toString().startsWith("file:///"))
            << catcher.urls[i].toString();
        EXPECT_FALSE(catcher.urls[i].toString().startsWith("file:////"));
    }
}

TEST(WidgetsInputDialogLimit, DisplayWidthCutsTypedAndPastedText) {
    struct Case {
        const char *name;
        int max;
        QString typed;
        bool paste;
        QString expected;
    };
    // Each of these characters counts as two columns, so ten of them fill the limit of 20 exactly.
    const QString cjk = QString::fromUtf8("摄像头摄像头摄像头摄"); // 10 characters
    const QString smile = QString::fromUtf8("😀");
    QString elevenSmiles, tenSmiles;
    for (int i = 0; i < 11; ++i)
        elevenSmiles += smile;
    // Each emoji is a surrogate pair of two QChars, so the first 20 units are ten whole emoji.
    // They are also two columns wide each, which makes 20 columns.
    tenSmiles = elevenSmiles.left(20);
    // The limit counts columns, not characters. In the mixed case "Cam " takes 4, three wide
    // characters 6, a space 1, the two accented letters 2 and a space 1, making 14; three more
    // wide ones reach 20 and the rest is dropped. With limit 4, "abc" leaves one column, so the
    // emoji is left out whole and never split. -1 switches the limit off.
    const std::vector<Case> cases = {
        {"eleven wide characters typed", 20, cjk + QString::fromUtf8("头"), false, cjk},
        {"twenty-five letters typed", 20, "abcdefghijklmnopqrstuvwxy", false,
         "abcdefghijklmnopqrst"},
        {"mixed typed", 20, QString::fromUtf8("Cam 摄像头 éé 头头头头x"), false,
         QString::fromUtf8("Cam 摄像头 éé 头头头")},
        {"emoji pasted", 20, elevenSmiles, true, tenSmiles},
        {"emoji typed", 20, elevenSmiles, false, tenSmiles},
        {"emoji after letters pasted", 4, "abc" + smile, true, "abc"},
        {"no limit", -1, "abcdefghijklmnopqrstuvwxyz0123456789", false,
         "abcdefghijklmnopqrstuvwxyz0123456789"},
    };
    for (const Case &c : cases) {
        ZoInputDialog dialog;
        dialog.setMaxLength(c.max);
        showAndWait(&dialog);
        // insert() puts in the whole text as one change, as a paste does, so the limit must cut a
        // long overshoot at once and not only refuse the next character.
        if (c.paste)
            dialog.lineEdit()->insert(c.typed);
        else
            typeText(dialog.lineEdit(), c.typed);
        EXPECT_EQ(dialog.text(), c.expected) << c.name;
    }
}

TEST(WidgetsDialogGeometry, InitGeometryCentresOverTheParentOnTheScreen) {
    QWidget window;
    window.setGeometry(200, 150, 300, 200);
    showAndWait(&window);
    const QPoint origin = window.mapToGlobal(QPoint(0, 0));
    // The expected offset is half the difference in size: (300 - 482) / 2 = -91 and (200 - 354) /
    // 2 = -77.
    ZoAlertDialog dialog(&window);
    // Although it has a parent, the dialog is a window of its own, so its geometry is in screen
    // coordinates and origin has to be added.
    EXPECT_TRUE(dialog.isWindow());
    // Narrower than the dialog: the offset is negative.
    EXPECT_EQ(dialog.geometry(), QRect(origin + QPoint(-91, -77), QSize(482, 354)));

    QWidget wide;
    wide.setGeometry(100, 100, 1000, 700);
    showAndWait(&wide);
    ZoVersionDialog version(&wide);
    // (1000 - 376) / 2 = 312 and (700 - 128) / 2 = 286.
    EXPECT_EQ(version.geometry().topLeft(), wide.mapToGlobal(QPoint(312, 286)));

    ZoAlertDialog parentless;
    EXPECT_EQ(parentless.size(), QSize(482, 354));
}

// Screens make some dialogs once and run them again and again (the
// calendar), while the window moves in between.
TEST(WidgetsDialogGeometry, ReusedDialogShowsOverItsParentWhereverItMoved) {
    QWidget window;
    window.setGeometry(100, 100, 900, 600);
    QWidget page(&window);
    page.setGeometry(200, 50, 700, 550);
    showAndWait(&window);
    // The parent is the page, not the window, so the dialog must centre over the page's own area,
    // which starts at (200, 50) inside the window.
    ZoVersionDialog dialog(&page);
    // This comes to (162, 211), measured from the page's corner.
    const QPoint centred((700 - 376) / 2, (550 - 128) / 2);
    // Runs the dialog once and returns where it stood relative to the page. The position is read
    // while exec() is running, because it is on showing that the dialog finds its place.
    auto runOnce = [&] {
        QPoint seen;
        QTimer::singleShot(0, &dialog, [&] {
            seen = page.mapFromGlobal(dialog.pos());
            dialog.reject();
        });
        dialog.exec();
        return seen;
    };
    EXPECT_EQ(runOnce(), centred);
    window.move(300, 180);
    // A window move may take effect only later; running the dialog before that would measure
    // against the old place.
    ASSERT_TRUE(waitFor([&] { return window.mapToGlobal(QPoint()) != QPoint(100, 100); }, 1000));
    EXPECT_EQ(runOnce(), centred);

    // Dragged away, it comes back where the user left it in the page.
    QTimer::singleShot(0, &dialog, [&] {
        // Moved while it is showing, this counts as the user's choice of place, unlike the
        // window's own move between runs.
        dialog.move(dialog.pos() + QPoint(-40, 25));
        dialog.reject();
    });
    dialog.exec();
    window.move(150, 120);
    ASSERT_TRUE(waitFor([&] { return window.pos() == QPoint(150, 120); }, 1000));
    // The offset is kept relative to the page: (162 - 40, 211 + 25) = (122, 236), although the
    // window has moved in between.
    EXPECT_EQ(runOnce(), centred + QPoint(-40, 25));

    // A place the caller gives between two runs is kept.
    dialog.moveTo(10, 20);
    QPoint given;
    QTimer::singleShot(0, &dialog, [&] {
        given = dialog.pos();
        dialog.reject();
    });
    dialog.exec();
    // Compared in screen coordinates without mapping to the page: a place set with moveTo is used
    // as it is and overrides the remembered offset.
    EXPECT_EQ(given, QPoint(10, 20));
}

TEST(WidgetsDialogGeometry, CenterOnAddsTheAncestorsPositions) {
    QWidget window;
    window.setGeometry(100, 80, 800, 600);
    QWidget panel(&window);
    panel.setGeometry(50, 40, 600, 500);
    QWidget anchor(&panel);
    anchor.setGeometry(10, 20, 400, 300);
    ZoVersionDialog dialog;
    const QRect before = dialog.geometry();
    // With either argument null the call does nothing; the geometry taken before shows it for the
    // dialog.
    ZoDialog::centerOn(nullptr, &dialog);
    EXPECT_EQ(dialog.geometry(), before);
    ZoDialog::centerOn(&anchor, nullptr);
    ZoDialog::centerOn(&anchor, &dialog);
    // Half the spare space, (400 - 376) / 2 = 12 across and (300 - 128) / 2 = 86 down, plus the
    // positions of anchor, panel and window. That makes 72 and 146 on top of the window's
    // position, which is read back rather than assumed.
    const int x = (400 - 376) / 2 + 10 + 50 + window.x();
    const int y = (300 - 128) / 2 + 20 + 40 + window.y();
    EXPECT_EQ(dialog.geometry(), QRect(x, y, 376, 128));
    dialog.moveTo(7, 9);
    EXPECT_EQ(dialog.geometry(), QRect(7, 9, 376, 128));
}

TEST(WidgetsDialogGeometry, BoundPointLimitsToTheRectangle) {
    const QRect r(10, 20, 100, 50); // right 109, bottom 69
    EXPECT_EQ(ZoDialog::boundPoint(QPoint(0, 0), r), QPoint(10, 20));
    // QRect::right() is left + width - 1, so 10 + 100 - 1 = 109 is the last point inside, and
    // bottom is 20 + 50 - 1 = 69.
    EXPECT_EQ(ZoDialog::boundPoint(QPoint(500, 500), r), QPoint(109, 69));
    EXPECT_EQ(ZoDialog::boundPoint(QPoint(50, 30), r), QPoint(50, 30));
}

// Drags a dialog by a point of it to a global position.
void drag(ZoDialog *dialog, QPoint grab, QPoint to) {
    // The real pointer goes to the same spot as the press event, so both agree on where the drag
    // begins.
    QCursor::setPos(dialog->mapToGlobal(grab));
    press(dialog, Qt::LeftButton, grab);
    const QPoint local = dialog->mapFromGlobal(to);
    sendMouse(dialog, QEvent::MouseMove, Qt::NoButton, local, Qt::LeftButton);
    // The local position is worked out again, because the dialog has moved since the mouse move:
    // the same point on the screen now lies elsewhere inside it.
    release(dialog, Qt::LeftButton, dialog->mapFromGlobal(to));
}

TEST(WidgetsDialogDrag, ParentlessDialogStaysOnTheScreenUnderTheCursor) {
    ZoVersionDialog dialog;
    dialog.moveTo(100, 100);
    showAndWait(&dialog);
    // The available area leaves out panels and docks, so it can be smaller than the screen.
    const QRect avail = QGuiApplication::screenAt(QPoint(150, 150))->availableGeometry();
    EXPECT_EQ(dialog.dragBounds(QPoint(150, 150)), avail);
    // Off every screen: the primary one.
    EXPECT_EQ(dialog.dragBounds(QPoint(-50000, -50000)),
              QGuiApplication::primaryScreen()->availableGeometry());

    // The grabbed point stays under the cursor: (300 - 50, 250 - 10) = (250, 240).
    drag(&dialog, QPoint(50, 10), QPoint(300, 250));
    EXPECT_EQ(dialog.pos(), QPoint(250, 240));
    drag(&dialog, QPoint(50, 10), QPoint(avail.right() + 500, avail.bottom() + 500));
    // Qt's right() is one short of the edge, so the dialog stops one pixel in.
    EXPECT_EQ(dialog.pos(),
              QPoint(avail.right() - dialog.width(), avail.bottom() - dialog.height()));
    drag(&dialog, QPoint(50, 10), QPoint(avail.left() - 500, avail.top() - 500));
    EXPECT_EQ(dialog.pos(), avail.topLeft());

    // The dialog stands in the top left corner from the drag before, so an unchanged position
    // shows that this drag was ignored.
    dialog.setMovable(false);
    EXPECT_FALSE(dialog.isMovable());
    drag(&dialog, QPoint(50, 10), QPoint(400, 400));
    EXPECT_EQ(dialog.pos(), avail.topLeft());
}

TEST(WidgetsDialogDrag, OnlyTheLeftButtonDrags) {
    ZoVersionDialog dialog;
    dialog.moveTo(100, 100);
    showAndWait(&dialog);
    QCursor::setPos(dialog.mapToGlobal(QPoint(50, 10)));
    press(&dialog, Qt::RightButton, QPoint(50, 10));
    // With the left button this move would carry the dialog by (100, 100).
    sendMouse(&dialog, QEvent::MouseMove, Qt::NoButton, QPoint(150, 110), Qt::RightButton);
    release(&dialog, Qt::RightButton, QPoint(150, 110));
    EXPECT_EQ(dialog.pos(), QPoint(100, 100));
}

TEST(WidgetsDialogDrag, ParentedDialogStaysOverItsParent) {
    QWidget window;
    window.setGeometry(100, 100, 800, 600);
    QWidget child(&window);
    child.setGeometry(0, 0, 800, 600);
    showAndWait(&window);
    ZoVersionDialog dialog(&window);
    showAndWait(&dialog);
    const QRect area(window.mapToGlobal(QPoint(0, 0)), QSize(800, 600));
    // The point passed in lies outside the window and makes no difference: with a parent the
    // bounds are the parent's area, not a screen.
    EXPECT_EQ(dialog.dragBounds(QPoint(0, 0)), area);
    drag(&dialog, QPoint(50, 10), QPoint(5000, 5000));
    // With the window at (100, 100), right is 899 and bottom 699, so the dialog stops at (523,
    // 571), one pixel in as on the screen.
    EXPECT_EQ(dialog.pos(), QPoint(area.right() - 376, area.bottom() - 128));
}

TEST(WidgetsDialogModality, ParentedDialogBlocksClicksToItsWindow) {
    ButtonWindow w;
    showAndWait(&w.window);
    // The window takes clicks while no dialog runs.
    w.clickButton();
    // Shows that clickButton really reaches the button. Without this, an unchanged count later
    // would prove nothing.
    ASSERT_EQ(w.clicks, 1);

    ZoAlertDialog dialog(&w.window);
    EXPECT_TRUE(dialog.isWindow());
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    // The button is outside the dialog's rectangle.
    ASSERT_FALSE(dialog.geometry().contains(w.buttonOnScreen()));
    // Both clicks happen while the dialog is running: the first should be swallowed by its
    // modality, and the second, on the dialog itself, ends exec().
    QTimer::singleShot(0, &dialog, [&] {
        w.clickButton();
        QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
    });
    QTimer::singleShot(3000, &dialog, [&] { dialog.done(-1); });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    // Still the one click from before the dialog. The button was not covered by it, so only
    // modality can have held the second click back.
    EXPECT_EQ(w.clicks, 1);
}

// Screens derive their own dialogs and set the frameless flag themselves.
class FramelessOnly : public ZoDialog {
public:
    explicit FramelessOnly(QWidget *parent) : ZoDialog(parent) {
        // setWindowFlags replaces the whole set, so the dialog type given before is lost. With a
        // parent, a widget without a window type would be an embedded child and block nothing; the
        // test below requires that it is still a window when it runs.
        setWindowFlags(Qt::FramelessWindowHint);
        initGeometry(parent, 480, 415);
        cancel = new QPushButton("cancel", this);
        cancel->setGeometry(10, 10, 80, 30);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    }
    // Created with the dialog as its parent, which therefore deletes it.
    QPushButton *cancel;
};

TEST(WidgetsDialogModality, DerivedDialogWithOnlyTheFramelessFlagStillBlocks) {
    ButtonWindow w;
    showAndWait(&w.window);
    QWidget &window = w.window;
    FramelessOnly dialog(&window);
    QRect shown;
    QTimer::singleShot(0, &dialog, [&] {
        // Taken while exec() is running, since that is when the final flags and position apply.
        shown = dialog.geometry();
        w.clickButton();
        QTest::mouseClick(dialog.cancel, Qt::LeftButton);
    });
    QTimer::singleShot(3000, &dialog, [&] { dialog.done(-1); });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    // No click was made before the dialog here, so the count must still be 0.
    EXPECT_EQ(w.clicks, 0);
    EXPECT_TRUE(dialog.isWindow());
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    // The size is the one given to initGeometry, and (210, 142) is the offset that centres it over
    // the parent window.
    EXPECT_EQ(shown, QRect(window.mapToGlobal(QPoint(210, 142)), QSize(480, 415)));
}

} // namespace

#include "test_dialogs.moc"
