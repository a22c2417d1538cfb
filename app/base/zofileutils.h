#pragma once

#include <QFileInfo>
#include <QObject>
#include <QString>

// The one place that names the program's folders. Every getter creates the
// folder it returns when missing, one level at a time.
class ZoFileUtils : public QObject {
    Q_OBJECT
public:
    explicit ZoFileUtils(QObject *parent = nullptr);

    static int createInstance();
    static ZoFileUtils *instance();
    static void destroyInstance();

    // Sets the organisation and application names the standard folders are
    // named after, when the program has not set them yet.
    static void ensureApplicationNames();

    QString appDataDir();
    QString cacheDir();
    QString cacheDir(const QString &name);
    QString configureDir();
    QString devicesDir();
    QString devicesDir(const QString &name);
    QString updateDir();
    QString mediaRoot();
    QString mediaDir(const QString &name);
    QString screenshotDir(const QString &name);
    QString videoDir(const QString &name);
    QString tempDir();

    static bool makeDir(const QString &path);
    static bool dirExists(const QString &path);
    static bool fileExists(const QString &path);
    static bool removeFile(const QString &path);
    // Reads a whole file of at most maxBytes into out; false when it cannot
    // be opened or is larger. Reads one byte past the limit rather than
    // trusting the size a special file reports (an endless one included).
    static bool readSmallFile(const QString &path, qint64 maxBytes, QByteArray &out);
    static bool resetMediaRoot();
    static void shellOpen(const QString &path);
    static void removeDir(const QString &path);
    static bool isCardRoot(const QFileInfo &info);

private:
    // Folders holding camera passwords are readable by the user only.
    enum Access { Shared, UserOnly };
    // "%1/%2" with parent and name, created (one level) when missing.
    static QString childDir(const QString &parent, const QString &name, Access access = Shared);
};
