/*
 * Reads and writes the settings in one INI file through a QSettings object. Getters fall back to
 * the caller's default when the key is missing. Setters change only what QSettings holds in memory
 * until it syncs, which the destructor forces.
 */
#include "zoconfigure.h"

#include "zofileutils.h"

#include <QSettings>

ZoConfigure::ZoConfigure(QObject *parent) : QObject(parent) {
    // A temporary folder object, so settings work with or without the
    // program's single instance.
    ZoFileUtils files;
    const QString path = QStringLiteral("%1/configure.ini").arg(files.configureDir());
    // Owned as a child, so it is deleted after the destructor's body and sync() can still use it
    // there.
    settings = new QSettings(path, QSettings::IniFormat, this);
}

ZoConfigure::~ZoConfigure() {
    sync();
}

bool ZoConfigure::sync() {
    // QSettings::sync() returns nothing, so the status has to be read after it.
    settings->sync();
    if (settings->status() == QSettings::NoError)
        return true;
    qWarning("settings could not be written to %s (%s)", qUtf8Printable(settings->fileName()),
             settings->status() == QSettings::AccessError ? "no access or no room" : "format");
    return false;
}

void ZoConfigure::setInt(const QString &key, int value) {
    settings->setValue(key, value);
}

int ZoConfigure::intValue(const QString &key, int defaultValue) {
    if (!settings->contains(key))
        return defaultValue;
    // Text that is no number, such as "12x", gives the default instead of 0.
    bool ok = false;
    const int value = settings->value(key).toInt(&ok);
    return ok ? value : defaultValue;
}

void ZoConfigure::setString(const QString &key, const QString &value) {
    settings->setValue(key, value);
}

QString ZoConfigure::stringValue(const QString &key, const QString &defaultValue) {
    if (!settings->contains(key))
        return defaultValue;
    return settings->value(key).toString();
}

void ZoConfigure::setBool(const QString &key, bool value) {
    settings->setValue(key, value);
}

bool ZoConfigure::boolValue(const QString &key, bool defaultValue) {
    if (!settings->contains(key))
        return defaultValue;
    // QVariant reads "false", "0" and empty text as false and other text as true, so the default
    // covers only a missing key.
    return settings->value(key).toBool();
}

bool ZoConfigure::remove(const QString &key) {
    if (!settings->contains(key))
        return false;
    settings->remove(key);
    return true;
}

bool ZoConfigure::contains(const QString &key) {
    return settings->contains(key);
}
