// Renders the media folder, new-version and downloader dialogs to PNG
// files for a person to look at: mainwindow_dialog_shots OUTDIR
// [english|chinese]. Needs a display (Xvfb).
#include "zofiledownloaderdialog.h"
#include "zofontsubstitute.h"
#include "zolanguage.h"
#include "zomediapathdialog.h"
#include "zonewversiondialog.h"
#include "zowidgetutils.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QStyleFactory>
#include <QTest>
#include <cstdio>

namespace {

QString outDir;
// Counts pictures that could not be saved and turns the exit status into 1. A window that was
// never exposed only prints a warning.
int failures = 0;

void shoot(QWidget *w, const QString &name) {
    w->move(40, 40);
    w->show();
    if (!QTest::qWaitForWindowExposed(w))
        std::fprintf(stderr, "%s: not exposed\n", qPrintable(name));
    QTest::qWait(300);
    // Window 0 is the whole screen, so this copies what the display really shows in the dialog's
    // rectangle. That is why the dialog must be exposed and given time to paint first.
    const QPixmap shot = w->screen()->grabWindow(0, w->x(), w->y(), w->width(), w->height());
    const QString file = QDir(outDir).filePath(name + ".png");
    if (!shot.save(file)) {
        std::fprintf(stderr, "cannot save %s\n", qPrintable(file));
        ++failures;
    } else {
        std::printf("%s\n", qPrintable(file));
    }
    // Every dialog is shown at the same spot, so each one goes before the next is photographed.
    w->hide();
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR [english|chinese]\n", argv[0]);
        return 2;
    }
    // Qt reads this while the application object is built, so it has to be set earlier.
    qputenv("QT_SCALE_FACTOR", "1");
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication app(argc, argv);
    ZoFontSubstitute::install();
    QApplication::setFont(ZoWidgetUtils::font(14));
    outDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outDir);
    const QString language = argc > 2 ? QString::fromLocal8Bit(argv[2]) : "english";
    // The language is settled before any dialog is built and before translate() is called for the
    // version text.
    ZoLanguage::setRoot(QUORRAL_LANGUAGE_DIR);
    ZoLanguage::setLanguage(language);
    // English pictures keep the plain name; chinese gives media_folder_chinese.png, so both sets
    // fit in one folder.
    const QString suffix = language == "english" ? QString() : "_" + language;

    ZoMediaPathDialog media;
    shoot(&media, "media_folder" + suffix);

    ZoNewVersionDialog offer;
    offer.setVersion(ZoLanguage::translate("version_number") + ":V1.2.0");
    offer.setDescription("1. Faster start with many cameras.\n2. Recordings keep their sound.\n"
                         "3. <a href=\"file:///etc/passwd\">notes</a> are shown as text.");
    shoot(&offer, "new_version" + suffix);

    ZoFileDownloaderDialog downloader;
    // 512 KiB of 1 MiB puts the progress at one half.
    downloader.onDownloading(512 * 1024, 1024 * 1024);
    shoot(&downloader, "downloader_half" + suffix);
    return failures ? 1 : 0;
}
