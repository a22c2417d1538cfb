#ifndef ZOUPDATEBUILD_H
#define ZOUPDATEBUILD_H

#include <QByteArray>
#include <QString>

// What the build says about updates: where to look, and the one key an
// installer must be signed with. Neither has a built-in value.
namespace ZoUpdateBuild {

// The base location of the update description and the user-manual
// pictures; empty unless the build gave an https:// address.
QString updateBaseUrl();

// Tests give a base of their own (checked as the build's would be).
void setUpdateBaseUrlForTest(const QString &url);

// The trusted public key in PEM form; empty when the build named none.
QByteArray trustedKey();

// Tests put a key of their own in place (an empty one: none configured).
void setTrustedKeyForTest(const QByteArray &pem);

} // namespace ZoUpdateBuild

#endif
