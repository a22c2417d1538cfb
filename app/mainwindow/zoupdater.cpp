/*
 * Sends a GET or POST for the update description and, when the reply qualifies, feeds its body to
 * the ZoUpdateInfo it owns and signals that object. setUrl has to come before request, and the
 * answer arrives later through the manager's finished signal. The same info object goes out each
 * time, so a later answer changes what earlier receivers hold.
 */
#include "zoupdater.h"

#include "zoupdateinfo.h"
#include "zoupdatenetwork.h"
#include "zoutils.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

ZoUpdater::ZoUpdater(QObject *parent)
    : QObject(parent), _manager(new QNetworkAccessManager(this)), _info(new ZoUpdateInfo(this)) {
    connect(_manager, &QNetworkAccessManager::finished, this, &ZoUpdater::onReplayFinished);
}

void ZoUpdater::setUrl(const QString &url) {
    QString text = QUrl::fromPercentEncoding(url.toUtf8());
    const int nul = text.indexOf(QChar(0));
    if (nul >= 0)
        text.truncate(nul);
    _url = QUrl(text, QUrl::TolerantMode);
}

void ZoUpdater::setUrl(const QUrl &url) {
    _url = url;
}

void ZoUpdater::request(int method) {
    if (!ZoUpdateNetwork::isHttps(_url)) {
        ZoUtils::log("update check skipped: no https address\n", 0);
        return;
    }
    const QNetworkRequest request = ZoUpdateNetwork::request(_url);
    QNetworkReply *reply =
        method == 1 ? _manager->post(request, QByteArray()) : _manager->get(request);
    ZoUpdateNetwork::guardRedirects(reply);
}

void ZoUpdater::onReplayFinished(QNetworkReply *reply) {
    if (!reply)
        return;
    // Deferred because this runs inside the signal that delivers the reply.
    reply->deleteLater();
    // An error page or a redirect's body is no description.
    if (!ZoUpdateNetwork::succeeded(reply))
        return;
    // Asking for one byte past the limit tells a body of exactly 1048576 bytes, which is accepted,
    // from a longer one, which is dropped whole.
    const QByteArray body = reply->read(maxDescriptionSize + 1);
    if (body.size() > maxDescriptionSize)
        return;
    if (_info->parse(body))
        emit readUpdateInfo(_info);
}
