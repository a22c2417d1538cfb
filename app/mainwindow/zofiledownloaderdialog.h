/*
 * Declares a modal dialog that fetches a file and its signature and shows the state in a title, a
 * progress bar, a status line and a close button. A run starts in download(); the network replies
 * come back to the slots, and the installer's reply and the signature's reply each have a private
 * method for their end. The target path, the temporary path and the two replies are kept as
 * members between those calls.
 */
#ifndef ZOFILEDOWNLOADERDIALOG_H
#define ZOFILEDOWNLOADERDIALOG_H

#include "zodialog.h"

#include <QPointer>
#include <QString>
#include <QUrl>

// Used only through pointers here, so the declarations are enough; QUrl and QString are held by
// value and need their headers.
class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QProgressBar;
class QPushButton;

// Downloads an installer and its signature with a progress bar. The file
// reaches its target name only after its signature verified.
class ZoFileDownloaderDialog : public ZoDialog {
    Q_OBJECT
public:
    explicit ZoFileDownloaderDialog(QWidget *parent = nullptr);

    // Runs the dialog modally while it downloads; its exec result.
    int download(const QUrl &url, const QString &filePath);

    QString target() const { return _target; }
    QString tempPath() const { return _temp; }

    QLabel *titleLabel() const { return _titleLabel; }
    QProgressBar *progressBar() const { return _progressBar; }
    QLabel *statusLabel() const { return _statusLabel; }
    QPushButton *closeButton() const { return _closeButton; }

    static const qint64 readChunk = 1024;

signals:
    void updateProgressSignal(double progress);
    void cancelSignal();

public slots:
    void runFile();
    void onClickCloseButton();
    void onUpdateProgress(double progress);
    void onCancel();
    void onReplayFinished(QNetworkReply *reply);
    void onReadyRead();
    void onDownloading(qlonglong current, qlonglong total);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QNetworkReply *get(const QUrl &url);
    void onInstallerFinished(QNetworkReply *reply);
    void onSignatureFinished(QNetworkReply *reply);
    void fail();

    QLabel *_titleLabel;
    QProgressBar *_progressBar;
    QLabel *_statusLabel;
    QPushButton *_closeButton;
    QNetworkAccessManager *_manager;
    // A QPointer turns null by itself when its reply is destroyed, so test it before use.
    QPointer<QNetworkReply> _installerReply;
    QPointer<QNetworkReply> _signatureReply;
    QUrl _url;
    QString _target;
    QString _temp;
    bool _running = false;
};

#endif
