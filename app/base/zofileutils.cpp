/*
 * Builds the paths of the program's folders and creates them on the way. Most getters start from
 * their parent's getter, so childDir() needs to make only one level at a time. The media folders
 * hang below a root that may come from the settings, while the settings file itself lies below the
 * application data folder. A path is returned even when its folder could not be created.
 */
#include "zofileutils.h"

#include "zoconfigure.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUrl>

namespace {

ZoFileUtils *theInstance = nullptr;

const char kOrganization[] = "Quorral";
const char kApplication[] = "Quorral";
const char kMediaRootKey[] = "ZoMediaRoot";

} // namespace

ZoFileUtils::ZoFileUtils(QObject *parent) : QObject(parent) {}

int ZoFileUtils::createInstance() {
    ensureApplicationNames();
    if (!theInstance)
        theInstance = new ZoFileUtils();
    return 0;
}

ZoFileUtils *ZoFileUtils::instance() {
    return theInstance;
}

void ZoFileUtils::destroyInstance() {
    delete theInstance;
    theInstance = nullptr;
}

void ZoFileUtils::ensureApplicationNames() {
    // Only the organisation name is tested; when it is empty, both names are set together.
    if (QCoreApplication::organizationName().isEmpty()) {
        QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganization));
        QCoreApplication::setApplicationName(QString::fromLatin1(kApplication));
    }
}

QString ZoFileUtils::appDataDir() {
    // Must come first, because Qt builds the application data path from these names.
    ensureApplicationNames();
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The location's parents are the user's own data folders; create the
    // whole chain once, then it exists.
    if (!dirExists(path))
        QDir().mkpath(path);
    return path;
}

QString ZoFileUtils::cacheDir() {
    return childDir(appDataDir(), QStringLiteral("cache"));
}

QString ZoFileUtils::cacheDir(const QString &name) {
    return childDir(cacheDir(), name);
}

QString ZoFileUtils::configureDir() {
    return childDir(appDataDir(), QStringLiteral("configure"));
}

QString ZoFileUtils::devicesDir() {
    return childDir(appDataDir(), QStringLiteral("Devices"), UserOnly);
}

QString ZoFileUtils::devicesDir(const QString &name) {
    return childDir(devicesDir(), name, UserOnly);
}

QString ZoFileUtils::updateDir() {
    return childDir(appDataDir(), QStringLiteral("Update"));
}

QString ZoFileUtils::mediaRoot() {
    const QString fallback = appDataDir();
    // ZoConfigure asks for configureDir() in turn. That getter must never depend on a setting, or
    // the two would call each other without end.
    ZoConfigure conf;
    QString path = conf.stringValue(QString::fromLatin1(kMediaRootKey), fallback);
    // The setting is only ever a chosen absolute folder; an empty or relative
    // one (a damaged file) would put camera folders at the file system's
    // root or wherever the program was started.
    if (path.isEmpty() || QDir::isRelativePath(path))
        path = fallback;
    // Makes the last level only: a chosen folder whose parent is gone is not rebuilt.
    makeDir(path);
    return path;
}

QString ZoFileUtils::mediaDir(const QString &name) {
    return childDir(mediaRoot(), name);
}

QString ZoFileUtils::screenshotDir(const QString &name) {
    return childDir(mediaDir(name), QStringLiteral("Screenshot"));
}

QString ZoFileUtils::videoDir(const QString &name) {
    return childDir(mediaDir(name), QStringLiteral("Video"));
}

QString ZoFileUtils::tempDir() {
    const QString path = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    makeDir(path);
    return path;
}

bool ZoFileUtils::makeDir(const QString &path) {
    // Asked first because mkdir() also reports failure for a folder that already exists.
    if (dirExists(path))
        return true;
    return !path.isEmpty() && QDir().mkdir(path);
}

QString ZoFileUtils::childDir(const QString &parent, const QString &name, Access access) {
    const QString path = QStringLiteral("%1/%2").arg(parent, name);
    // Applied on every call, so a folder that already existed with wider rights is narrowed too.
    if (makeDir(path) && access == UserOnly)
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ExeOwner);
    return path;
}

bool ZoFileUtils::dirExists(const QString &path) {
    return !path.isEmpty() && QFileInfo(path).isDir();
}

bool ZoFileUtils::fileExists(const QString &path) {
    return !path.isEmpty() && QFileInfo::exists(path);
}

bool ZoFileUtils::removeFile(const QString &path) {
    return !path.isEmpty() && QFile::remove(path);
}

bool ZoFileUtils::resetMediaRoot() {
    ZoConfigure conf;
    // False means no folder was stored. The removal reaches the file when conf is destroyed on
    // return.
    return conf.remove(QString::fromLatin1(kMediaRootKey));
}

bool ZoFileUtils::readSmallFile(const QString &path, qint64 maxBytes, QByteArray &out) {
    out.clear();
    QFile file(path);
    if (maxBytes < 0 || !file.open(QIODevice::ReadOnly))
        return false;
    // With maxBytes 10 this asks for 11: a file of 10 bytes passes, a longer one returns 11 and is
    // refused.
    QByteArray data = file.read(maxBytes + 1);
    if (data.size() > maxBytes)
        return false;
    out = std::move(data);
    return true;
}

void ZoFileUtils::shellOpen(const QString &path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void ZoFileUtils::removeDir(const QString &path) {
    const QFileInfo info(path);
    // isDir() follows links, so a link to a folder must be ruled out here, or the contents of its
    // target would be deleted. The other branch removes the link itself, and tests isSymLink()
    // because exists() is false for a link whose target is gone.
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else if (info.exists() || info.isSymLink())
        QFile::remove(path);
}

bool ZoFileUtils::isCardRoot(const QFileInfo &info) {
    if (!info.isDir())
        return false;
    QString root = info.absoluteFilePath();
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    // Either entry is enough, and only its existence is checked, not whether it is a folder.
    return QFileInfo::exists(root + QStringLiteral("DCIM")) ||
           QFileInfo::exists(root + QStringLiteral("FRONT"));
}
