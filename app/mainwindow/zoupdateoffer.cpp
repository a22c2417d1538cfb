/*
 * Takes a parsed update description through version check, offer dialog, path and address checks,
 * download and opening of the installer. offer is the entry: it either runs the sequence through
 * nested modal loops or parks the description in _pending while another modal dialog shows. That
 * dialog's hiding or destruction leads through retryLater back into offer. The value run returns
 * tells at which step the sequence ended, and finished carries the same value for callers that got
 * Waiting earlier.
 */
#include "zoupdateoffer.h"

#include "zodialog.h"
#include "zofiledownloaderdialog.h"
#include "zofileutils.h"
#include "zoinstaller.h"
#include "zolanguage.h"
#include "zonewversiondialog.h"
#include "zoupdateinfo.h"
#include "zoupdatenetwork.h"
#include "zoutils.h"
#include "zoversiondialog.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QRegularExpression>

const char *const ZoUpdateOffer::ownVersion = ZoVersionDialog::version;

ZoUpdateOffer::ZoUpdateOffer(QWidget *window, QObject *parent)
    : QObject(parent), _window(window), _quit([] { QCoreApplication::quit(); }) {}

bool ZoUpdateOffer::isSafeName(const QString &name) {
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
    return allowed.match(name).hasMatch() && !name.startsWith(QLatin1Char('.')) &&
           !name.contains(QLatin1String(".."));
}

bool ZoUpdateOffer::isAllowedExt(const QString &ext) {
    // The Windows installer kinds, and the package the Linux build ships.
    return ext == QLatin1String("exe") || ext == QLatin1String("msi") ||
           ext == QLatin1String("deb");
}

QString ZoUpdateOffer::targetPath(const ZoUpdateInfo &info, const QString &updateDir,
                                  QString *why) {
    auto refuse = [why](const QString &text) {
        if (why)
            *why = text;
        return QString();
    };
    QString name = info.name();
    // A missing or unfit name is replaced by the version number: version 1.2.3 gives 1 x 100 + 2 x
    // 10 + 3 = 123, so without an extension the file is 123.exe.
    if (name.isEmpty() || !isSafeName(name))
        name = QString::number(info.versionNumber());
    const QString ext = info.ext().isEmpty() ? QStringLiteral("exe") : info.ext();
    if (!isAllowedExt(ext))
        return refuse(QStringLiteral("installer type \"%1\" is not accepted").arg(ext));
    // canonicalFilePath is empty for a folder that does not exist and resolves symbolic links, so
    // the comparison below is between real paths.
    const QString folder = QFileInfo(updateDir).canonicalFilePath();
    if (folder.isEmpty())
        return refuse(QStringLiteral("no update folder"));
    const QString target = QStringLiteral("%1/%2.%3").arg(updateDir, name, ext);
    // Directly in the update folder, whatever the name turned into.
    if (QFileInfo(QFileInfo(target).absolutePath()).canonicalFilePath() != folder)
        return refuse(QStringLiteral("target outside the update folder"));
    return target;
}

void ZoUpdateOffer::centre(QWidget *dialog) {
    // A callback from setCentre takes precedence; with neither callback nor window the dialog
    // stays where Qt puts it.
    if (_centre)
        _centre(dialog);
    else if (_window)
        ZoDialog::centerOn(_window, dialog);
}

ZoUpdateOffer::Result ZoUpdateOffer::offer(ZoUpdateInfo *info) {
    // NotNewer and Waiting return without emitting finished.
    if (!info || !info->isNewerThan(QString::fromLatin1(ownVersion)))
        return NotNewer;
    QWidget *modal = QApplication::activeModalWidget();
    // One description waits at a time: a later call replaces the one in _pending.
    if (_running || modal) {
        // The quit after an opened installer would end that dialog's loop
        // too; the offer waits until it has closed.
        _pending = info;
        if (modal && modal != _blocker) {
            // One dialog is watched at a time, so the watch moves to the newest modal one. When
            // that closes, offer runs again and watches whatever is still modal.
            if (_blocker) {
                _blocker->removeEventFilter(this);
                disconnect(_blocker, &QObject::destroyed, this, nullptr);
            }
            _blocker = modal;
            modal->installEventFilter(this);
            // A dialog deleted while it shows sends no hide event.
            connect(modal, &QObject::destroyed, this, [this] {
                _blocker = nullptr;
                retryLater();
            });
        }
        return Waiting;
    }
    _running = true;
    const Result result = run(info);
    _running = false;
    // _running is cleared before the signal, so a slot that calls offer again is not held back by
    // it.
    emit finished(result);
    return result;
}

bool ZoUpdateOffer::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _blocker && event->type() == QEvent::Hide) {
        // Detached first, so the dialog's later destruction does not cause a second retry.
        _blocker->removeEventFilter(this);
        disconnect(_blocker, &QObject::destroyed, this, nullptr);
        _blocker = nullptr;
        retryLater();
    }
    return QObject::eventFilter(watched, event);
}

void ZoUpdateOffer::retryLater() {
    // A deferred delete waits until the loop it was asked from has
    // returned, that dialog's own loop included; only then is it offered.
    auto *token = new QObject;
    connect(token, &QObject::destroyed, this, [this] {
        // _pending is emptied before the call because offer fills it again if yet another modal
        // dialog is up.
        if (_pending) {
            ZoUpdateInfo *info = _pending;
            _pending = nullptr;
            offer(info);
        }
    });
    token->deleteLater();
}

ZoUpdateOffer::Result ZoUpdateOffer::run(ZoUpdateInfo *info) {
    ZoNewVersionDialog offerDialog;
    offerDialog.setDescription(info->localizedDescription());
    offerDialog.setVersion(
        QStringLiteral("%1:V%2").arg(ZoLanguage::translate("version_number"), info->versionText()));
    centre(&offerDialog);
    if (offerDialog.exec() != QDialog::Accepted)
        return Declined;

    ZoFileUtils files;
    QString why;
    const QString target = targetPath(*info, files.updateDir(), &why);
    const QUrl url(info->path());
    if (target.isEmpty() || !ZoUpdateNetwork::isHttps(url)) {
        // targetPath sets why whenever it refuses, so an empty text here means the address was the
        // cause.
        if (why.isEmpty())
            why = QStringLiteral("the installer's address is not https");
        ZoUtils::log("update refused: %s\n", 0, qPrintable(why));
        return Refused;
    }
    const QFileInfo existing(target);
    // An installer already at the target skips the download. A symbolic link counts as present
    // even when it points nowhere, so nothing is downloaded through it.
    if (!existing.exists() && !existing.isSymLink()) {
        ZoFileDownloaderDialog downloader;
        centre(&downloader);
        downloader.download(url, target);
        // The presence of the file decides whether the download worked. A new QFileInfo is needed
        // because existing caches what it saw before.
        const QFileInfo done(target);
        if (!done.exists() && !done.isSymLink())
            return NotDownloaded;
    }
    if (!ZoInstaller::open(target))
        return NotVerified;
    // An empty function given to setQuit leaves the program running.
    if (_quit)
        _quit();
    return Opened;
}
