#ifndef ZOUPDATENETWORK_H
#define ZOUPDATENETWORK_H

#include <QNetworkRequest>
#include <QUrl>

class QNetworkReply;

// The rules every update request follows: https only, redirects followed
// only to https, and only a 200 answer counts.
namespace ZoUpdateNetwork {

bool isHttps(const QUrl &url);
QNetworkRequest request(const QUrl &url);
// Lets the reply follow a redirect only when it leads to https; any other
// redirect aborts it.
void guardRedirects(QNetworkReply *reply);
// Finished without error and with status 200.
bool succeeded(QNetworkReply *reply);

} // namespace ZoUpdateNetwork

#endif
