#ifndef ZOUPDATER_H
#define ZOUPDATER_H

#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class ZoUpdateInfo;

// Fetches the update description and parses it.
class ZoUpdater : public QObject {
    Q_OBJECT
public:
    explicit ZoUpdater(QObject *parent = nullptr);

    // Percent-decoded, cut at the first NUL, read tolerantly.
    void setUrl(const QString &url);
    void setUrl(const QUrl &url);
    QUrl url() const { return _url; }
    // 1: POST with an empty body; anything else: GET. Nothing is sent
    // unless the address is https.
    void request(int method);

    ZoUpdateInfo *info() const { return _info; }

    // A description larger than this is not read.
    static const qint64 maxDescriptionSize = 1024 * 1024;

signals:
    void readUpdateInfo(ZoUpdateInfo *info);

public slots:
    void onReplayFinished(QNetworkReply *reply);

private:
    QUrl _url;
    QNetworkAccessManager *_manager;
    ZoUpdateInfo *_info;
};

#endif
