#ifndef ZOUPDATEOFFER_H
#define ZOUPDATEOFFER_H

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;
class ZoUpdateInfo;

// Offers a newer version once the update description arrived: the offer
// dialog, the download when the installer is not there yet, and opening it
// once its signature verifies, after which the program quits.
class ZoUpdateOffer : public QObject {
    Q_OBJECT
public:
    // window: what the dialogs centre over and wait for.
    explicit ZoUpdateOffer(QWidget *window, QObject *parent = nullptr);

    enum Result {
        NotNewer,      // nothing offered
        Waiting,       // another modal dialog runs; offered once it closes
        Declined,      // "remind me later"
        Refused,       // the description names no safe target or address
        NotDownloaded, // the download left no installer
        NotVerified,   // the installer failed its check and was deleted
        Opened         // handed to the desktop; the program quits
    };
    Q_ENUM(Result)

    // Centres a parentless dialog; by default over the window.
    void setCentre(std::function<void(QWidget *)> centre) { _centre = std::move(centre); }
    // What ends the program after an opened installer; by default
    // QCoreApplication::quit.
    void setQuit(std::function<void()> quit) { _quit = std::move(quit); }

    // Makes the offer now, or once the modal dialog running now has closed.
    Result offer(ZoUpdateInfo *info);

    // The installer's path for the description in updateDir, or empty (and
    // why) when its name, extension or folder is not safe.
    static QString targetPath(const ZoUpdateInfo &info, const QString &updateDir,
                              QString *why = nullptr);
    // Letters, digits, '.', '_' and '-', at most 64, no leading dot, no "..".
    static bool isSafeName(const QString &name);
    static bool isAllowedExt(const QString &ext);

    static const char *const ownVersion;

signals:
    void finished(int result);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Result run(ZoUpdateInfo *info);
    void retryLater();
    void centre(QWidget *dialog);

    QPointer<QWidget> _window;
    std::function<void(QWidget *)> _centre;
    std::function<void()> _quit;
    QPointer<ZoUpdateInfo> _pending;
    QPointer<QWidget> _blocker;
    bool _running = false;
};

#endif
