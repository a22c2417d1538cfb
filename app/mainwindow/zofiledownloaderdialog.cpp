/*
 * Downloads an installer over HTTPS in a modal dialog and gives it its final name only once its
 * signature has been verified. download starts the first request and blocks in exec; the
 * installer's reply is written to a .tmp file, then the signature is fetched from the same address
 * with .sig added. Every outcome goes through two signals: updateProgressSignal carries progress,
 * success (1.0) or failure (-1.0), and cancelSignal closes the dialog as rejected. runFile is
 * meant to follow an accepted download.
 */
#include "zofiledownloaderdialog.h"

#include "zodialoglook.h"
#include "zoinstaller.h"
#include "zolanguage.h"
#include "zosignaturecheck.h"
#include "zoupdatebuild.h"
#include "zoupdatenetwork.h"
#include "zoutils.h"
#include "zowidgetutils.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>

using namespace ZoDialogLook;

ZoFileDownloaderDialog::ZoFileDownloaderDialog(QWidget *parent)
    : ZoDialog(parent), _titleLabel(makeLabel(this, 0, Qt::AlignCenter, false)),
      _progressBar(new QProgressBar(this)),
      _statusLabel(makeLabel(this, 0, Qt::AlignCenter, false)), _closeButton(makeCloseButton(this)),
      _manager(new QNetworkAccessManager(this)) {
    setStyleSheet("QDialog{background-color:white; border: 1px solid #CCCCCC;}");
    _titleLabel->setText(ZoLanguage::translate("upgrading_to_the_latest_version"));
    _titleLabel->setStyleSheet("QLabel{color:#000000;}");
    _progressBar->setRange(0, 100);
    _progressBar->setValue(0);
    _progressBar->setTextVisible(false);
    _progressBar->setStyleSheet("QProgressBar {color:transparent;border: 1px solid "
                                "#ffffff;background-color: #f0f0f0;}"
                                "QProgressBar::chunk {background-color: #19a4ff;width: 20px;}");
    _statusLabel->setText(ZoLanguage::translate("downloading"));
    _statusLabel->setStyleSheet("QLabel{color:#19a4ff;}");
    connect(_closeButton, &QPushButton::clicked, this, &ZoFileDownloaderDialog::onClickCloseButton);
    // The dialog connects its signals to its own slots, so within one thread an emit runs the slot
    // before it returns.
    connect(this, &ZoFileDownloaderDialog::updateProgressSignal, this,
            &ZoFileDownloaderDialog::onUpdateProgress);
    connect(this, &ZoFileDownloaderDialog::cancelSignal, this, &ZoFileDownloaderDialog::onCancel);
    connect(_manager, &QNetworkAccessManager::finished, this,
            &ZoFileDownloaderDialog::onReplayFinished);
    setMinimumSize(540, 250);
    initGeometry(parent, 540, 250);
}

int ZoFileDownloaderDialog::download(const QUrl &url, const QString &filePath) {
    _url = url;
    _target = filePath;
    _temp = QStringLiteral("%1.tmp").arg(filePath);
    // This is refused before exec, so the dialog does not open and the caller just gets Rejected.
    if (!ZoUpdateNetwork::isHttps(url) || filePath.isEmpty()) {
        fail();
        return QDialog::Rejected;
    }
    _installerReply = get(url);
    // Replies are delivered by the event loop that exec starts, so connecting after the request
    // has been sent misses nothing.
    connect(_installerReply, &QNetworkReply::readyRead, this, &ZoFileDownloaderDialog::onReadyRead);
    connect(_installerReply, &QNetworkReply::downloadProgress, this,
            &ZoFileDownloaderDialog::onDownloading);
    qDebug("reply = %p", static_cast<void *>(_installerReply.data()));
    _running = true;
    return exec();
}

// Both the installer and the signature are requested here, so they share the same request settings
// and redirect guard.
QNetworkReply *ZoFileDownloaderDialog::get(const QUrl &url) {
    QNetworkReply *reply = _manager->get(ZoUpdateNetwork::request(url));
    ZoUpdateNetwork::guardRedirects(reply);
    return reply;
}

void ZoFileDownloaderDialog::onDownloading(qlonglong current, qlonglong total) {
    // An unknown (-1) or empty (0) total says nothing about progress; and
    // only the finished handler may declare success.
    if (total <= 0 || current < 0)
        return;
    // 500 of 1000 bytes gives 0.5, while 1000 of 1000 is held at 0.99 and shows 99 percent; 100
    // would make onUpdateProgress accept the dialog.
    emit updateProgressSignal(qMin(double(current) / double(total), 0.99));
}

void ZoFileDownloaderDialog::onUpdateProgress(double progress) {
    // Only NaN differs from itself; converting it to int below would be undefined.
    if (progress != progress)
        return;
    const int percent = int(progress * 100);
    if (percent >= 100) {
        _statusLabel->setText(ZoLanguage::translate("download_success"));
        _progressBar->setValue(100);
        // Ends exec with Accepted. The failure branch below leaves the dialog open, so the message
        // stays until the user closes it.
        accept();
    } else if (progress < 0) {
        _statusLabel->setText(ZoLanguage::translate("download_failed"));
        _progressBar->setValue(0);
    } else {
        const QString msg =
            QStringLiteral("%1...%2%").arg(ZoLanguage::translate("downloading")).arg(percent);
        qDebug("msg = %s", qPrintable(msg));
        _statusLabel->setText(msg);
        _progressBar->setValue(percent);
    }
}

void ZoFileDownloaderDialog::onReplayFinished(QNetworkReply *reply) {
    if (!reply) {
        emit cancelSignal();
        return;
    }
    // The reply is still in use while its signal is handled, so deletion waits for the event loop
    // and the handlers below can read from it.
    reply->deleteLater();
    if (reply == _installerReply)
        onInstallerFinished(reply);
    else if (reply == _signatureReply)
        onSignatureFinished(reply);
}

void ZoFileDownloaderDialog::onInstallerFinished(QNetworkReply *reply) {
    // A redirect's or an error page's body is no installer.
    if (!ZoUpdateNetwork::succeeded(reply)) {
        emit cancelSignal();
        return;
    }
    QFile file(_temp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail();
        return;
    }
    // A reply without this header gives 0, and then the length comparison below cannot fail.
    const qint64 total = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    qint64 written = 0;
    QByteArray chunk;
    while (_running) {
        chunk = reply->read(readChunk);
        if (chunk.isEmpty())
            break;
        // A short write ends the loop before it is counted, so written stays below a known total.
        if (file.write(chunk) != chunk.size())
            break;
        written += chunk.size();
    }
    // Closing flushes buffered data, so it must come before the error check, which then sees a
    // failed flush.
    file.close();
    qDebug("write %lld / %lld", written, total);
    // With 1000 bytes announced and 600 written, the download fails and no signature is requested.
    if (written < total || file.error() != QFileDevice::NoError) {
        emit updateProgressSignal(-1.0);
        return;
    }
    QUrl signature = _url;
    // A path of /files/setup.exe becomes /files/setup.exe.sig; host and query stay as they were.
    signature.setPath(_url.path() + QStringLiteral(".sig"));
    _signatureReply = get(signature);
}

void ZoFileDownloaderDialog::onSignatureFinished(QNetworkReply *reply) {
    // One byte over the limit is read, so an overlong reply shows as too long and is not cut to a
    // size that fits.
    const QByteArray signature = reply->read(ZoSignatureCheck::maxSignatureSize + 1);
    QString why;
    if (!ZoUpdateNetwork::succeeded(reply)) {
        why = QStringLiteral("no signature beside the installer");
    } else if (ZoSignatureCheck::verifyFile(_temp, signature, ZoUpdateBuild::trustedKey(), &why)) {
        // Verified: the signature and then the installer take their names.
        const QString signaturePath = ZoInstaller::signaturePath(_target);
        // QFile::rename does not overwrite, so an earlier download must go first. If a later step
        // fails, neither the old file nor the new one is left.
        QFile::remove(_target);
        QFile::remove(signaturePath);
        QFile sig(signaturePath);
        // The order matters: the signature is written and flushed before the rename, so the
        // installer does not appear under its final name without it.
        if (sig.open(QIODevice::WriteOnly) && sig.write(signature) == signature.size() &&
            sig.flush() && QFile::rename(_temp, _target)) {
            sig.close();
            QFile::setPermissions(_target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                               QFile::ReadOther);
            emit updateProgressSignal(1.0);
            return;
        }
        sig.close();
        QFile::remove(signaturePath);
        why = QStringLiteral("cannot keep the download");
    }
    // Reached by a missing signature, a failed verification and a failed save alike; the temporary
    // file goes in each case.
    ZoUtils::log("download of %s failed: %s\n", 0, qPrintable(_target), qPrintable(why));
    QFile::remove(_temp);
    fail();
}

void ZoFileDownloaderDialog::fail() {
    emit updateProgressSignal(-1.0);
}

void ZoFileDownloaderDialog::onReadyRead() {}

void ZoFileDownloaderDialog::onClickCloseButton() {
    // Cleared before the aborts, because aborting a reply makes it finish and can bring control
    // back into the handlers above.
    _running = false;
    reject();
    if (_installerReply)
        _installerReply->abort();
    if (_signatureReply)
        _signatureReply->abort();
}

void ZoFileDownloaderDialog::onCancel() {
    reject();
}

void ZoFileDownloaderDialog::runFile() {
    // The application quits only when the installer was opened, so a failed start leaves it
    // running.
    if (ZoInstaller::open(_target))
        QCoreApplication::quit();
}

void ZoFileDownloaderDialog::resizeEvent(QResizeEvent *event) {
    ZoDialog::resizeEvent(event);
    const int w = width();
    _titleLabel->setGeometry(0, 60, w, 30);
    // At the minimum width of 540 the bar starts at (540 - 430) / 2 = 55.
    _progressBar->setGeometry((w - 430) / 2, 120, 430, 30);
    _statusLabel->setGeometry(0, 200, w, 30);
    placeCloseButton(_closeButton, w);
}
