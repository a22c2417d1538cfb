/*
 * Declares the widget that gathers the views, panels and buttons of the main window as public
 * pointers, so that its user can reach and connect them directly. layoutUi takes the size to place
 * them for, and the show and hide pairs switch parts of the window on and off. Two private flags
 * record the state of the camera list and the preview.
 */
#pragma once

#include <QWidget>

class QPushButton;
class ZoCamerasView;
class ZoClickLabel;
class ZoDevicesPreview;
class ZoDeviceSearchView;
class ZoGuideView;
class ZoMenuView;
class ZoPushButton;
class ZoTitleView;
class ZoWidget;

// Every part of the main window, laid out at fixed rectangles.
class MainWindowUI : public QWidget {
    Q_OBJECT
public:
    explicit MainWindowUI(QWidget *window);
    ~MainWindowUI() override;

    void layoutUi(int w, int h);
    void showPreview();
    void hidePreview();
    void showCamerasList();
    void hideCamerasList();
    void showSearchView();
    void hideSearchView();
    bool isMenuVisible() const;
    void showMenu();
    void hideMenu();
    // Answers from the flag, not from the widget's own visibility.
    bool isCamerasListHidden() const { return listHidden; }

    ZoTitleView *titleView;
    ZoClickLabel *logo;
    ZoClickLabel *title;
    QPushButton *minimizeButton;
    QPushButton *maximizeButton;
    QPushButton *closeButton;
    QPushButton *helpButton;
    ZoWidget *body;
    ZoWidget *leftBar;
    ZoWidget *listPanel;
    ZoWidget *rightPanel;
    ZoPushButton *allCamerasButton;
    ZoPushButton *mediaFolderButton;
    ZoCamerasView *camerasView;
    ZoDeviceSearchView *searchView;
    ZoDevicesPreview *preview;
    ZoMenuView *menuView;
    // Null until set, unlike the pointers above, which have no initial value here.
    ZoGuideView *guideView = nullptr;

protected:
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void _onClickGuideViewOkButton();

private:
    bool listHidden = false;
    bool previewHidden = true;
};
