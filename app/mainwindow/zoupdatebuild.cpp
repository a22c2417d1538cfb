/*
 * Answers which base address updates come from and which key must sign them. Build constants
 * supply both unless a test has set its own. Each override has a separate flag, so an empty value
 * set by a test counts and doesn't fall back to the build's.
 */
#include "zoupdatebuild.h"

#include "zoupdatebuildconfig.h"

namespace {

QByteArray &keyOverride() {
    static QByteArray key;
    return key;
}

bool &keyOverridden() {
    static bool set = false;
    return set;
}

QString &baseOverride() {
    static QString base;
    return base;
}

bool &baseOverridden() {
    static bool set = false;
    return set;
}

} // namespace

namespace ZoUpdateBuild {

QString updateBaseUrl() {
    const QString url = baseOverridden() ? baseOverride() : QString::fromUtf8(quorralUpdateBaseUrl);
    if (!url.startsWith(QLatin1String("https://")))
        return QString();
    // Callers append "/WINversion.xml" and the like themselves.
    return url.endsWith(QLatin1Char('/')) ? url.chopped(1) : url;
}

QByteArray trustedKey() {
    if (keyOverridden())
        return keyOverride();
    return QByteArray(quorralUpdatePublicKeyPem);
}

void setTrustedKeyForTest(const QByteArray &pem) {
    // Stays in force for the rest of the process, since nothing here clears the flag.
    keyOverride() = pem;
    keyOverridden() = true;
}

void setUpdateBaseUrlForTest(const QString &url) {
    baseOverride() = url;
    baseOverridden() = true;
}

} // namespace ZoUpdateBuild
