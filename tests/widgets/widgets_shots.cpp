// Renders every dialog of the widget set to PNG files for a person to look
// at: widgets_shots OUTDIR [english|chinese]. Needs a display (Xvfb).
#include "zoalertdialog.h"
#include "zoconfirmdialog.h"
#include "zodirectorydialog.h"
#include "zofontsubstitute.h"
#include "zoinputdialog.h"
#include "zolanguage.h"
#include "zoloadingdialog.h"
#include "zoloadingmessageview.h"
#include "zoloadingview.h"
#include "zomenulabel.h"
#include "zomenuview.h"
#include "zoslider.h"
#include "zotestwindow.h"
#include "zotoast.h"
#include "zotoastdialog.h"
#include "zotoastview.h"
#include "zoversiondialog.h"
#include "zowidget.h"
#include "zowidgetutils.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QStyleFactory>
#include <QTest>
#include <cstdio>
#include <functional>

namespace {

// Builds each dialog or panel with sample content and hands it to shoot, which shows it, copies
// its part of the screen into a PNG and hides it again. The pictures come from the screen, not
// from the widgets, so position and stacking count: a backdrop lies underneath, and a window left
// visible could end up in a later picture. main must set outDir and suffix before the first shot.
// failures adds up the files that could not be written and decides the exit status at the end.
QString outDir;
QString suffix;
int failures = 0;

// Saves what the screen shows where the widget's window is, or where the
// area widget is when one is given.
void shoot(QWidget *w, const QString &name, QWidget *area = nullptr) {
    w->show();
    // A window that is not exposed in time is reported but still photographed, so one slow window
    // does not end the run.
    if (!QTest::qWaitForWindowExposed(w))
        std::fprintf(stderr, "%s: not exposed\n", qPrintable(name));
    // Exposure only means the window is on the screen; the extra wait runs the event loop so that
    // its content gets painted before the grab.
    QTest::qWait(300);
    QWidget *window = w->window();
    // frameGeometry gives screen coordinates only for a top-level widget; for a child it is
    // relative to the parent. area must therefore be a window of its own.
    const QRect r = (area ? area : window)->frameGeometry();
    // Window id 0 grabs from the whole screen, so anything lying over the rectangle is included.
    // That is how a dialog appears together with the window below it.
    const QPixmap shot = window->screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
    const QString file = QDir(outDir).filePath(name + suffix + ".png");
    if (!shot.save(file)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        ++failures;
    } else {
        std::printf("%s\n", qPrintable(file));
    }
    // Many of the widgets use the same place on the screen, so this one has to go before the next
    // is shown.
    w->hide();
}

// Looks up the text at the moment of the call, so it is of use only after main has chosen the
// language.
QString tr(const char *key) {
    return ZoLanguage::translate(key);
}

} // namespace

int main(int argc, char **argv) {
    // The style is chosen before the application object exists, so it applies from the start, and
    // the pictures don't depend on the desktop's own style.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication app(argc, argv);
    // QApplication has by now removed the options it understands from argc and argv, so what is
    // counted here are the program's own arguments.
    if (argc < 2) {
        std::fprintf(stderr, "usage: widgets_shots OUTDIR [english|chinese]\n");
        return 2;
    }
    outDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outDir);
    const QString language = argc > 2 ? QString::fromLocal8Bit(argv[2]) : "english";
    // With chinese as the language, "alert" is saved as alert_chinese.png, so it does not
    // overwrite the English alert.png in the same directory.
    suffix = language == "english" ? "" : "_" + language;
    ZoLanguage::setRoot(QUORRAL_LANGUAGE_DIR);
    ZoLanguage::setLanguage(language);
    // Substitution and application font are in place before the first widget is created, so the
    // widgets all start out with that font.
    ZoFontSubstitute::install();
    QApplication::setFont(ZoWidgetUtils::font(14));

    // A grey backdrop so the white dialogs' borders show.
    QWidget backdrop;
    backdrop.setStyleSheet("background:#556070;");
    backdrop.setGeometry(0, 0, 1920, 1080);
    // Shown first and never hidden, so it stays behind the later windows for the whole run.
    backdrop.show();
    (void)QTest::qWaitForWindowExposed(&backdrop);

    ZoAlertDialog alert;
    alert.setTitle(tr("camera_offline"));
    alert.setText(
        tr("it_will_automatically_delete_all_local_information_after_the_camera_is_unlinked"));
    alert.moveTo(100, 100);
    shoot(&alert, "alert");

    ZoConfirmDialog confirm;
    confirm.setTitle(tr("are_you_sure_you_want_to_close_the_quorral_pc_application"));
    confirm.moveTo(100, 100);
    shoot(&confirm, "confirm");

    ZoInputDialog input;
    input.setTitle(tr("please_input_device_name"));
    input.setPlaceholderText(tr("please_input_device_name"));
    input.setText(QString::fromUtf8("Front door 前门"));
    input.moveTo(100, 100);
    shoot(&input, "input");

    // No text is set here, so the field shows its placeholder; the dialog before it covers the
    // filled field.
    ZoInputDialog empty;
    empty.setTitle(tr("please_input_device_code_which_showing_on_your_phones_application"));
    empty.setPlaceholderText(tr("please_input_device_code"));
    empty.moveTo(100, 100);
    shoot(&empty, "input_placeholder");

    ZoVersionDialog version;
    version.moveTo(100, 100);
    shoot(&version, "version");

    ZoDirectoryDialog directory;
    directory.setTitle(tr("the_video_you_recorded_is_save_to"));
    directory.setPath("/home/user/.local/share/Quorral/ABCD-123456-EFGHI/Video");
    directory.moveTo(100, 100);
    shoot(&directory, "directory");

    // The toast dialog centred over a window, as the main window shows it.
    QWidget window;
    // A palette, not a sheet: a sheet would cascade into the parented dialogs.
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(0xf2, 0xf2, 0xf2));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.setGeometry(100, 100, 900, 500);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    // The dialog gets no position of its own, so the shot shows where it places itself over its
    // parent. It is declared after window and thus destroyed before it, which keeps the parent
    // from deleting an object on the stack.
    ZoAlertDialog over(&window);
    over.setTitle(tr("camera_offline"));
    shoot(&over, "alert_over_window", &window);

    ZoToastDialog toastDialog(&window);
    toastDialog.setPadding(50, 8);
    toastDialog.setText(tr("device_code_error_please_bind_the_device_on_mobile_phone_first"));
    // Centring comes after the padding and the text, because both can change the size it has to
    // work with.
    toastDialog.centerInParent();
    shoot(&toastDialog, "toast_dialog");

    // A toast and a loading view on a panel.
    ZoWidget panel;
    panel.setBackgroundColor(0x2b2b2b, 255);
    panel.setGeometry(100, 100, 480, 300);
    ZoToast toast;
    ZoLoadingView loading(&panel);
    loading.setBackgroundColor(0x000000, 136);
    loading.setText(tr("adding_camera"));
    panel.show();
    (void)QTest::qWaitForWindowExposed(&panel);
    // The toast and the loading view are started on a panel that is already visible; the show()
    // inside shoot then changes nothing.
    toast.show(&panel, tr("camera_offline"), 33, 5000);
    loading.start(&panel, QRect(90, 60, 300, 200));
    shoot(&panel, "toast_and_loading");

    // What users and cameras put into the widgets: long names, CJK, emoji,
    // markup and nothing at all.
    const QString longName = QString::fromUtf8(
        "Garage 车库摄像头 😀🎥 <b>bold</b> &amp; a very long camera name that goes on");
    ZoAlertDialog dataAlert;
    dataAlert.setTitle(longName);
    dataAlert.setText(longName + longName);
    dataAlert.moveTo(100, 100);
    shoot(&dataAlert, "data_alert");

    ZoDirectoryDialog dataDirectory;
    dataDirectory.setTitle(tr("the_screenshot_you_recorded_is_save_to"));
    dataDirectory.setPath(QString::fromUtf8("/home/a-rather-long-user-name/.local/share/Quorral/"
                                            "媒体文件夹😀<i>x</i>/ABCDEFGHIJ1234567890/Screenshot"));
    dataDirectory.moveTo(100, 100);
    shoot(&dataDirectory, "data_directory");

    ZoInputDialog dataInput;
    dataInput.setTitle(tr("please_input_device_name"));
    dataInput.setText(QString::fromUtf8("前门😀<b>x</b>"));
    dataInput.moveTo(100, 100);
    shoot(&dataInput, "data_input");

    ZoWidget dataPanel;
    dataPanel.setBackgroundColor(0x2b2b2b, 255);
    dataPanel.setGeometry(100, 100, 480, 300);
    ZoToast dataToast, emptyToast;
    ZoLoadingView dataLoading(&dataPanel);
    dataLoading.setBackgroundColor(0x000000, 136);
    dataLoading.setText(longName);
    dataPanel.show();
    (void)QTest::qWaitForWindowExposed(&dataPanel);
    dataToast.show(&dataPanel, longName, 33, 5000);
    // The empty text goes on the same panel as the long one, so one picture shows both extremes.
    emptyToast.show(&dataPanel, QString(), 0, 5000);
    dataLoading.start(&dataPanel, QRect(90, 60, 300, 200));
    shoot(&dataPanel, "data_toast_and_loading");

    // window is still on the screen, since shoot hid only the dialogs passed to it, so it can
    // serve as the parent again.
    ZoToastDialog dataToastDialog(&window);
    dataToastDialog.setPadding(50, 8);
    dataToastDialog.setText(longName);
    dataToastDialog.centerInParent();
    shoot(&dataToastDialog, "data_toast_dialog");

    ZoLoadingDialog loadingDialog;
    loadingDialog.move(100, 100);
    shoot(&loadingDialog, "loading_dialog");

    // The help menu with its language column open, the current language
    // highlighted, on a grey ground so its white entries show.
    QWidget menuGround;
    menuGround.setObjectName("ground");
    // The selector names this one object, so the grey does not cascade into the menu inside it.
    menuGround.setStyleSheet("#ground{background-color:#606060;}");
    menuGround.resize(250, 110);
    ZoMenuView menu(&menuGround);
    // The menu leaves an even margin in the 250 by 110 ground: 20 + 210 + 20 across and 15 + 80 +
    // 15 down.
    menu.setGeometry(20, 15, 210, 80);
    menu.setCurrentLanguage(ZoLanguage::language());
    menu.showLanguageItems();
    menu.languageItem()->setSelected(true);
    shoot(&menuGround, "help_menu");

    ZoTestWindow testWindow;
    testWindow.setStyleSheet("QMainWindow{background-color:#606060;}");
    testWindow.resize(260, 100);
    testWindow.menuView()->showLanguageItems();
    shoot(&testWindow, "test_window");

    QWidget spare;
    spare.setObjectName("spare");
    spare.setStyleSheet("#spare{background-color:#2b2b2b;}");
    spare.resize(420, 300);
    ZoSlider slider(&spare);
    slider.setGeometry(20, 20, 200, 20);
    // The range is set first so that it already holds the value 30.
    slider.setRange(0, 100);
    slider.setValue(30);
    ZoLoadingMessageView loadingMessage;
    loadingMessage.setText(ZoLanguage::translate("downloading"));
    spare.show();
    (void)QTest::qWaitForWindowExposed(&spare);
    loadingMessage.start(&spare, QRect(60, 60, 300, 220));
    shoot(&spare, "slider_and_loading_message");
    // A failed save does not stop the run, so the other pictures are still written before the
    // status reports it.
    return failures ? 1 : 0;
}
