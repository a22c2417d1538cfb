#pragma once

#include <QMainWindow>

class QAction;
class QMenu;
class ZoDevice;
class ZoDeviceGroup;
class ZoDeviceGroupPopMenu;
class ZoToast;
class ZoUpdateInfo;
class ZoUpdateOffer;
class ZoUpdater;
class MainWindowUI;

// The program's only window: title bar, camera list, entry page and the
// preview grid, and every action on cameras and groups.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    static const char *const version;

    void releaseUi();
    MainWindowUI *windowUi() const { return ui; }
    QMenu *groupMenu() const { return menu; }
    ZoDeviceGroupPopMenu *popMenu() const { return pop; }
    ZoToast *windowToast() const { return toast; }

    void reloadDeviceGroups();
    // Shows an entry in the grid, as a click on its row does.
    void openEntry(ZoDeviceGroup *group) { _onClickDevice(group); }
    void showDeviceGroupMenu(ZoDeviceGroup *group, const QPoint &globalPos);
    void restoreNormalGeometry();
    void layoutUi(int w, int h);
    void centerDialog(QWidget *dialog);
    void centerChild(QWidget *widget);
    void showDeviceCodeError();
    void shutdown();
    // True from a confirmed close on: the window takes no more actions.
    bool isClosing() const { return closing; }

    // The window's rectangle on a screen of that size.
    static QRect normalGeometry(const QSize &screen);
    // The user manual's picture for a language below base; empty without a
    // base.
    static QString manualUrl(const QString &base, const QString &language);

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    void _onClickLogo(bool checked);
    void _onTitleViewMouseRelease();
    void _onClickHelpButton(bool checked);
    void _onClickCloseButton(bool checked);
    void _onClickMinilizedButton(bool checked);
    void _onClickMaxinilizedButton(bool checked);
    void _onClickHelpMenu();
    void _onClickLanguage(QString language);
    void _onClickAllCamera(bool check);
    void _onCilckSdcard(bool check);
    void _onClickDevice(ZoDeviceGroup *group);
    void _onRightClickDevice(ZoDeviceGroup *group, int x, int y);
    void _onDoubleClickDevice(ZoDeviceGroup *group);
    void _onClickDeviceItemEdit(ZoDeviceGroup *group);
    void _onClickCamerasAddButton();
    void _onClickAddGroup();
    void _onClickSearch(QString code);
    void _onAddDevice(QString code);
    void _onDeviceGroupThumbUpdate(ZoDeviceGroup *group);
    void _onRequestFullscreen(bool fullscreen);
    void _onUnbindDevice(ZoDevice *device);
    void _onPreviewDeviceGroupInfoChanged(ZoDeviceGroup *group);
    void _onClickDeviceGroupMenu(ZoDeviceGroup *group);
    void _onClickEditGroup(bool checked);
    void _onClickRemoveGroup(bool checked);
    void _onClickTopGroup(bool checked);
    void _onClickSearchDevice(ZoDevice *device);
    void _onReadUpdateInfo(ZoUpdateInfo *info);

private:
    // Runs the delete dialog on an entry with the preview released first,
    // then deletes the entry once the manager no longer holds it.
    void removeEntry(ZoDeviceGroup *entry);
    // Tiles stopped and both pages let go of their cameras.
    void releasePreview();
    // Confirmed close: true when the user agreed.
    bool confirmClose();
    void refreshPreviewIfShowing(ZoDeviceGroup *group);

    MainWindowUI *ui;
    QMenu *menu = nullptr;
    QAction *editAction = nullptr;
    QAction *removeAction = nullptr;
    QAction *topAction = nullptr;
    QAction *firstSeparator = nullptr;
    QAction *secondSeparator = nullptr;
    ZoDeviceGroup *menuGroup = nullptr;
    ZoToast *toast;
    ZoDeviceGroupPopMenu *pop;
    ZoUpdater *updater;
    ZoUpdateOffer *updateOffer;
    bool closing = false;
    // The state full screen was entered from.
    bool maximizedBeforeFullscreen = false;
};
