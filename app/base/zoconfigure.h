#pragma once

#include <QObject>
#include <QString>

class QSettings;

// Short-lived access to "configure.ini"; changes reach the file at the
// latest when the object is destroyed.
class ZoConfigure : public QObject {
    Q_OBJECT
public:
    explicit ZoConfigure(QObject *parent = nullptr);
    ~ZoConfigure() override;

    void setInt(const QString &key, int value);
    int intValue(const QString &key, int defaultValue);
    void setString(const QString &key, const QString &value);
    QString stringValue(const QString &key, const QString &defaultValue);
    void setBool(const QString &key, bool value);
    bool boolValue(const QString &key, bool defaultValue);
    bool remove(const QString &key);
    bool contains(const QString &key);
    // Writes the changes to the file now; false (logged) when they could not
    // be written, the file then keeping its old contents.
    bool sync();

private:
    QSettings *settings;
};
