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

} // namespace

namespace ZoUpdateBuild {

QString updateBaseUrl() {
    const QString url = QString::fromUtf8(quorralUpdateBaseUrl);
    if (!url.startsWith(QLatin1String("https://")))
        return QString();
    // The Parts append "/WINversion.xml" and the like themselves.
    return url.endsWith(QLatin1Char('/')) ? url.chopped(1) : url;
}

QString descriptionUrl() {
    const QString base = updateBaseUrl();
    return base.isEmpty() ? QString() : base + QStringLiteral("/WINversion.xml");
}

QString userManualUrl(const QString &language) {
    const QString base = updateBaseUrl();
    if (base.isEmpty())
        return QString();
    return base + (language == QLatin1String("chinese") ? QStringLiteral("/pc_win_chinese.png")
                                                        : QStringLiteral("/pc_win_english.png"));
}

QByteArray trustedKey() {
    if (keyOverridden())
        return keyOverride();
    return QByteArray(quorralUpdatePublicKeyPem);
}

void setTrustedKeyForTest(const QByteArray &pem) {
    keyOverride() = pem;
    keyOverridden() = true;
}

} // namespace ZoUpdateBuild
