/*
 * Builds the widgets of the main window and places them by hand, without Qt layouts. layoutUi
 * computes the positions from the size and three states: the preview's full-screen state,
 * listHidden and previewHidden. The show and hide methods change a flag together with the widget's
 * visibility, so that the next layout agrees with what is shown. Title bar and menu are children
 * of the window itself, the panels children of this widget. A guide covers the content on the
 * first start and is kept, detached, until the destructor.
 */
#include "mainwindowui.h"

#include "zocamerasview.h"
#include "zoclicklabel.h"
#include "zoconfigure.h"
#include "zodevicesearchview.h"
#include "zodevicespreview.h"
#include "zoguideview.h"
#include "zolanguage.h"
#include "zomenuview.h"
#include "zopushbutton.h"
#include "zotitleview.h"
#include "zowidget.h"
#include "zowidgetutils.h"

#include <QPushButton>

namespace {

// The parent owns the button, so the caller need not delete it.
QPushButton *makeButton(QWidget *parent, const char *name, const char *normal, const char *pressed,
                        const char *hover) {
    auto *button = new QPushButton(parent);
    button->setObjectName(name);
    ZoWidgetUtils::setButtonImages(button, normal, pressed, hover);
    return button;
}

ZoWidget *makePanel(QWidget *parent, const char *name) {
    auto *panel = new ZoWidget(parent);
    panel->setObjectName(name);
    return panel;
}

} // namespace

// titleView and menuView get the window as parent, not this widget. They are siblings created
// after it and so are stacked above it. Members are initialized in the order the header declares
// them, whatever the order here, so a parent such as body or leftBar has to be declared before its
// children.
MainWindowUI::MainWindowUI(QWidget *window)
    : QWidget(window), titleView(new ZoTitleView(window)), logo(new ZoClickLabel(titleView)),
      title(new ZoClickLabel(titleView)),
      minimizeButton(makeButton(titleView, "minimizeButton", ":/resources/minimized_normal.png",
                                ":/resources/minimized_normal.png",
                                ":/resources/minimized_hover.png")),
      maximizeButton(makeButton(titleView, "maximizeButton", ":/resources/maximized_normal.png",
                                ":/resources/maximized_normal.png",
                                ":/resources/maximized_hover.png")),
      closeButton(makeButton(titleView, "closeButton", ":/resources/home_close_normal.png",
                             ":/resources/home_close_normal.png",
                             ":/resources/home_close_hover.png")),
      helpButton(makeButton(titleView, "helpButton", ":/resources/helplist_normal.png",
                            ":/resources/helplist_press.png", ":/resources/helplist_hover.png")),
      body(makePanel(this, "body")), leftBar(makePanel(body, "leftBar")),
      listPanel(makePanel(body, "listPanel")), rightPanel(makePanel(body, "rightPanel")),
      allCamerasButton(new ZoPushButton(leftBar)), mediaFolderButton(new ZoPushButton(leftBar)),
      camerasView(new ZoCamerasView(listPanel)), searchView(new ZoDeviceSearchView(rightPanel)),
      preview(new ZoDevicesPreview(rightPanel)), menuView(new ZoMenuView(window)) {
    setObjectName("mainWindowUi");
    setMouseTracking(true);
    titleView->setObjectName("titleView");
    logo->setObjectName("logo");
    ZoWidgetUtils::setLabelImage(logo, ":/resources/logo_white.png");
    title->setObjectName("title");
    title->setText("Quorral");
    ZoWidgetUtils::setFont(title, 25);
    ZoWidgetUtils::setLabelColor(title, 0xFFFFFF);
    leftBar->setBackgroundColor(0xF6F6F6, 255);

    allCamerasButton->setObjectName("allCamerasButton");
    allCamerasButton->setImages(
        ":/resources/allcamera_normal.png", ":/resources/allcamera_press.png",
        ":/resources/allcamera_hover.png", ":/resources/allcamera_press.png",
        ":/resources/allcamera_normal.png", ":/resources/allcamera_hover.png");
    ZoWidgetUtils::setToolTip(allCamerasButton, ZoLanguage::translate("split_screen"));
    mediaFolderButton->setObjectName("mediaFolderButton");
    mediaFolderButton->setImages(":/resources/save_normal.png", ":/resources/save_normal.png",
                                 ":/resources/save_hover.png");
    ZoWidgetUtils::setToolTip(mediaFolderButton, ZoLanguage::translate("save_path"));
    preview->setObjectName("preview");
    menuView->setObjectName("menuView");
    menuView->hide();

    ZoConfigure configure;
    // The flag is missing on the first start and counts as true. It is written as false as soon as
    // the guide is shown, so the guide does not return even if the program ends before its button
    // is clicked.
    if (configure.boolValue("1.1.6", true)) {
        guideView = new ZoGuideView(this);
        // Only a provisional size; layoutUi fits the guide to the window at each later resize.
        guideView->setGeometry(0, 0, width(), height());
        guideView->show();
        connect(guideView, &ZoGuideView::clickOkButton, this,
                &MainWindowUI::_onClickGuideViewOkButton);
        configure.setBool("1.1.6", false);
    }
}

// After its button was clicked the guide has no parent, so nothing else would delete it. The other
// three go here while the panels around them still exist, ahead of the children QWidget removes
// itself.
MainWindowUI::~MainWindowUI() {
    delete guideView;
    delete preview;
    delete searchView;
    delete camerasView;
}

void MainWindowUI::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    layoutUi(width(), height());
}

void MainWindowUI::layoutUi(int w, int h) {
    // In full screen the other panels shrink to nothing instead of being hidden. The flags stay as
    // they are, so the next normal layout brings back the same arrangement.
    if (preview->isFullscreen()) {
        body->setGeometry(0, 0, w, h);
        rightPanel->setGeometry(0, 0, w, h);
        preview->setGeometry(0, 0, w, h);
        leftBar->setGeometry(0, 0, 0, 0);
        listPanel->setGeometry(0, 0, 0, 0);
        titleView->setGeometry(0, 0, 0, 0);
        return;
    }
    titleView->setGeometry(0, 0, w, 70);
    logo->setGeometry(50, 19, 27, 32);
    title->setGeometry(95, 17, 200, 35);
    helpButton->setGeometry(w - 195, 27, 18, 16);
    closeButton->setGeometry(w - 60, 22, 25, 25);
    maximizeButton->setGeometry(w - 110, 22, 25, 25);
    minimizeButton->setGeometry(w - 150, 22, 25, 25);
    const QRect help = helpButton->geometry();
    // Centres on the help button's middle, 52 pixels in from the menu's left edge. titleView
    // starts at the window's origin, so the button's coordinates hold for the menu too. At w =
    // 1120 the button spans 925 to 942: the middle is 933, and the menu sits at x 881, y 47.
    menuView->setGeometry((help.left() + help.right()) / 2 - 52, help.bottom() + 5, 210, 80);
    body->setGeometry(0, 70, w, h - 70);
    leftBar->setGeometry(0, 0, 85, h - 70);
    if (listHidden)
        listPanel->setGeometry(85, 0, 0, 0);
    else
        listPanel->setGeometry(85, 0, 210, h - 70);
    // QRect::right() is the last column inside, hence the + 1. With the list shown it is 294, so
    // the right panel starts at 295 and is 825 wide at w = 1120; with the list hidden, a width of
    // 0 at 85 gives 84, so it starts at 85.
    const int x = listPanel->geometry().right() + 1;
    rightPanel->setGeometry(x, 0, w - x, h - 70);
    allCamerasButton->setGeometry(27, 50, 30, 30);
    // leftBar is h - 70 high, so the button's lower edge stays 35 pixels above its bottom.
    mediaFolderButton->setGeometry(27, h - 135, 30, 30);
    if (listHidden)
        camerasView->setGeometry(0, 0, 0, 0);
    else
        camerasView->setGeometry(0, 0, 210, h - 70);
    if (previewHidden)
        preview->setGeometry(0, 0, 0, 0);
    else
        preview->setGeometry(0, 0, rightPanel->width(), h - 70);
    searchView->setGeometry(0, 0, rightPanel->width(), h - 70);
    // Once dismissed, the guide is a hidden widget without a parent and must keep its empty size.
    if (guideView && !guideView->isHidden())
        guideView->setGeometry(0, 0, w, h);
}

void MainWindowUI::showPreview() {
    hideMenu();
    previewHidden = false;
    // Sized directly, since nothing but the preview changes.
    preview->setGeometry(0, 0, rightPanel->width(), rightPanel->height());
    preview->show();
}

void MainWindowUI::hidePreview() {
    previewHidden = true;
    preview->hide();
    preview->setGeometry(0, 0, 0, 0);
}

void MainWindowUI::showCamerasList() {
    allCamerasButton->setSelected(true);
    // The flag is set before layoutUi, which reads it to move the right panel's edge from 85 to
    // 295. The height given here is provisional; layoutUi sets h - 70.
    listHidden = false;
    camerasView->setGeometry(0, 0, 210, height());
    camerasView->show();
    listPanel->show();
    layoutUi(width(), height());
}

void MainWindowUI::hideCamerasList() {
    allCamerasButton->setSelected(false);
    listHidden = true;
    camerasView->hide();
    camerasView->setGeometry(0, 0, 0, 0);
    listPanel->hide();
    layoutUi(width(), height());
}

void MainWindowUI::showSearchView() {
    searchView->setGeometry(0, 0, rightPanel->width(), rightPanel->height());
    searchView->show();
}

void MainWindowUI::hideSearchView() {
    searchView->hide();
    searchView->setGeometry(0, 0, 0, 0);
}

bool MainWindowUI::isMenuVisible() const {
    // isHidden reports the menu's own state; isVisible would also be false while the window itself
    // is hidden.
    return !menuView->isHidden();
}

void MainWindowUI::showMenu() {
    menuView->show();
    menuView->raise();
}

void MainWindowUI::hideMenu() {
    menuView->hide();
}

void MainWindowUI::_onClickGuideViewOkButton() {
    if (!guideView)
        return;
    // The guide is only detached and hidden, not deleted, because it is still in the middle of
    // sending this signal.
    guideView->setParent(nullptr);
    guideView->hide();
    guideView->setGeometry(0, 0, 0, 0);
}
