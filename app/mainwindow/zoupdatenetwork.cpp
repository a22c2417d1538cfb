/*
 * Builds update requests and judges their replies; request sets a policy under which a redirect
 * waits for approval, and guardRedirects gives that approval or aborts, so a reply made from such
 * a request needs guardRedirects connected before control returns to the event loop.
 */
#include "zoupdatenetwork.h"

#include <QNetworkReply>

namespace ZoUpdateNetwork {

bool isHttps(const QUrl &url) {
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

QNetworkRequest request(const QUrl &url) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    return request;
}

void guardRedirects(QNetworkReply *reply) {
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl &target) {
        if (isHttps(target)) {
            emit reply->redirectAllowed();
        } else {
            qDebug("redirect to %s refused", qPrintable(target.toString()));
            reply->abort();
        }
    });
}

bool succeeded(QNetworkReply *reply) {
    return reply && reply->error() == QNetworkReply::NoError &&
           reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
}

} // namespace ZoUpdateNetwork
