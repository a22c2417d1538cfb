/*
 * Connects the window's widgets to the actions on cameras and groups and runs those actions,
 * largely through modal dialogs. Signals from the title bar, list, search page and preview arrive
 * in the slots. Slots that add, remove or reorder entries finish in reloadDeviceGroups, which
 * hands the list the manager's current entries and empties the preview. The context menu's slots
 * work on menuGroup, the entry the menu was last opened for. Once closing is set, the slots that
 * work on cameras or groups return early. Removal keeps a fixed order: preview released, delete
 * dialog run, list reloaded, entry deleted.
 */
#include "mainwindow.h"

#include "mainwindowui.h"
#include "zoalertdialog.h"
#include "zoappcanceldialog.h"
#include "zoapplication.h"
#include "zocamerasview.h"
#include "zoclicklabel.h"
#include "zoconfigure.h"
#include "zoconfirmdialog.h"
#include "zodevice.h"
#include "zodevicegroup.h"
#include "zodevicegrouppopmenu.h"
#include "zodevicegroupselectdialog.h"
#include "zodevicemanager.h"
#include "zodevicesearchview.h"
#include "zodevicespreview.h"
#include "zodialog.h"
#include "zoguideview.h"
#include "zoinputdialog.h"
#include "zolanguage.h"
#include "zomediapathdialog.h"
#include "zomenuview.h"
#include "zomodalwork.h"
#include "zonames.h"
#include "zopushbutton.h"
#include "zotitleview.h"
#include "zotoast.h"
#include "zotoastdialog.h"
#include "zoupdatebuild.h"
#include "zoupdateinfo.h"
#include "zoupdateoffer.h"
#include "zoupdater.h"
#include "zoutils.h"
#include "zoversiondialog.h"
#include "zowidget.h"
#include "zowidgetutils.h"
#include "zoyelmdevice.h"
#include "zoyelmdeviceadddialog.h"
#include "zoyelmdevicedeletedialog.h"

#include <QCloseEvent>
#include <QCursor>
#include <QDebug>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

// The guide's flag in mainwindowui.cpp uses the same text as a separate literal, so a change here
// does not bring the guide up again by itself.
const char *const MainWindow::version = "1.1.6";

namespace {

QString tr_(const char *key) {
    return ZoLanguage::translate(key);
}

// reloadDeviceGroups allows for a null manager; the slots that call through this do not, so they
// need the manager to exist.
ZoDeviceManager *manager() {
    return ZoDeviceManager::instance();
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), ui(new MainWindowUI(this)), toast(new ZoToast(this)),
      pop(new ZoDeviceGroupPopMenu(this)), updater(new ZoUpdater(this)),
      updateOffer(new ZoUpdateOffer(this, this)) {
    setObjectName("mainWindow");
    // The list's signals are queued: without these types they never arrive.
    qRegisterMetaType<ZoDeviceGroup *>("ZoDeviceGroup*");
    qRegisterMetaType<ZoDevice *>("ZoDevice*");

    const QRect normal = normalGeometry(QGuiApplication::primaryScreen()->geometry().size());
    // The start size is also the minimum, because MainWindowUI::layoutUi works with fixed offsets
    // and widths that need the room.
    setMinimumSize(normal.size());
    setGeometry(normal);
    // Without a system frame the title bar is titleView, so minimizing, maximizing and closing by
    // button go through the slots connected below.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    setStyleSheet("QMainWindow{background-color:#00000000;border-radius:5px;}");
    setMouseTracking(true);

    connect(ui->logo, &ZoClickLabel::click, this, &MainWindow::_onClickLogo);
    connect(ui->title, &ZoClickLabel::click, this, &MainWindow::_onClickLogo);
    connect(ui->titleView, &ZoTitleView::mouseRelease, this, &MainWindow::_onTitleViewMouseRelease);
    connect(ui->helpButton, &QPushButton::clicked, this, &MainWindow::_onClickHelpButton);
    connect(ui->closeButton, &QPushButton::clicked, this, &MainWindow::_onClickCloseButton);
    connect(ui->minimizeButton, &QPushButton::clicked, this, &MainWindow::_onClickMinilizedButton);
    connect(ui->maximizeButton, &QPushButton::clicked, this,
            &MainWindow::_onClickMaxinilizedButton);
    connect(ui->menuView, &ZoMenuView::clickHelp, this, &MainWindow::_onClickHelpMenu);
    connect(ui->menuView, &ZoMenuView::clickLanguage, this, &MainWindow::_onClickLanguage);
    connect(ui->allCamerasButton, &QPushButton::clicked, this, &MainWindow::_onClickAllCamera);
    connect(ui->mediaFolderButton, &QPushButton::clicked, this, &MainWindow::_onCilckSdcard);
    // The list's entry signals are queued so that their slots start after the list's own mouse
    // handling has returned. Some open a menu or pop-up with its own event loop, from which the
    // whole list may be reloaded.
    connect(ui->camerasView, &ZoCamerasView::clickDevice, this, &MainWindow::_onClickDevice,
            Qt::QueuedConnection);
    connect(ui->camerasView, &ZoCamerasView::rightClickDevice, this,
            &MainWindow::_onRightClickDevice, Qt::QueuedConnection);
    connect(ui->camerasView, &ZoCamerasView::doubleClickDevice, this,
            &MainWindow::_onDoubleClickDevice, Qt::QueuedConnection);
    connect(ui->camerasView, &ZoCamerasView::clickDeviceEdit, this,
            &MainWindow::_onClickDeviceItemEdit, Qt::QueuedConnection);
    connect(ui->camerasView, &ZoCamerasView::clickAddDevice, this,
            &MainWindow::_onClickCamerasAddButton);
    connect(ui->camerasView, &ZoCamerasView::clickAddGroup, this, &MainWindow::_onClickAddGroup);
    connect(ui->searchView, &ZoDeviceSearchView::clickSearchButton, this,
            &MainWindow::_onClickSearch);
    connect(ui->searchView, &ZoDeviceSearchView::addDevice, this, &MainWindow::_onAddDevice);
    connect(ui->preview, &ZoDevicesPreview::deviceGroupThumbUpdate, this,
            &MainWindow::_onDeviceGroupThumbUpdate);
    connect(ui->preview, &ZoDevicesPreview::requestFullscreen, this,
            &MainWindow::_onRequestFullscreen);
    // Queued: unbinding releases the page whose button sent it.
    connect(ui->preview, &ZoDevicesPreview::unbindDevice, this, &MainWindow::_onUnbindDevice,
            Qt::QueuedConnection);
    connect(ui->preview, &ZoDevicesPreview::deviceGroupInfoChanged, this,
            &MainWindow::_onPreviewDeviceGroupInfoChanged);
    connect(pop, &ZoDeviceGroupPopMenu::clickDeviceGroup, this,
            &MainWindow::_onClickDeviceGroupMenu);
    connect(updater, &ZoUpdater::readUpdateInfo, this, &MainWindow::_onReadUpdateInfo);
    updateOffer->setCentre([this](QWidget *dialog) {
        // Over the guide while it shows, else over the area right of the list.
        if (ui && ui->guideView && !ui->guideView->isHidden())
            ZoDialog::centerOn(this, dialog);
        else
            centerDialog(dialog);
    });

    ui->hidePreview();
    reloadDeviceGroups();

    // An empty base means no update check at all. Otherwise the answer comes back later through
    // readUpdateInfo.
    const QString base = ZoUpdateBuild::updateBaseUrl();
    if (!base.isEmpty()) {
        ZoUtils::log("start update url\n", 1);
        updater->setUrl(base + "/WINversion.xml");
        updater->request(0);
    }
}

// The answer may arrive after a close was confirmed; it is then dropped, so no offer appears over
// the closing dialog.
void MainWindow::_onReadUpdateInfo(ZoUpdateInfo *info) {
    if (!closing)
        updateOffer->offer(info);
}

MainWindow::~MainWindow() {
    releaseUi();
}

// Setting ui to null lets a second call, such as the destructor's after an explicit one, do
// nothing. layoutUi, event and reloadDeviceGroups check for null because they can still be called
// afterwards.
void MainWindow::releaseUi() {
    delete ui;
    ui = nullptr;
}

// Keeps 40 pixels of the screen's height free. From a height of 790 the full 1120 x 750 fits: 1920
// x 1080 gives x 400, y 145. Below that the height becomes H - 40 and the width follows in
// proportion: 1366 x 768 gives 728 high, 728 * 1120 / 750 = 1087 wide, at x 139, y 0. The width
// itself is not checked against the screen's.
QRect MainWindow::normalGeometry(const QSize &screen) {
    const int H = screen.height(), W = screen.width();
    int width = 1120, height = 750;
    if (H <= 789) {
        height = H - 40;
        width = height * 1120 / 750;
    }
    return QRect((W - width) / 2, (H - 40 - height) / 2, width, height);
}

// Only the exact value "chinese" selects the Chinese picture; any other language, an empty one
// included, gets the English one.
QString MainWindow::manualUrl(const QString &base, const QString &language) {
    if (base.isEmpty())
        return QString();
    return base + (language == "chinese" ? "/pc_win_chinese.png" : "/pc_win_english.png");
}

// Resizing ui leads to MainWindowUI::resizeEvent, which places the panels. The check matters
// because the window can still be resized after releaseUi.
void MainWindow::layoutUi(int w, int h) {
    if (ui)
        ui->setGeometry(0, 0, w, h);
}

void MainWindow::resizeEvent(QResizeEvent *event) {
    QMainWindow::resizeEvent(event);
    qDebug() << "MainWindow resizeEvent";
    layoutUi(width(), height());
}

bool MainWindow::event(QEvent *event) {
    if (event->type() == QEvent::WindowStateChange && ui) {
        auto *change = static_cast<QWindowStateChangeEvent *>(event);
        // Full screen can also end without _onRequestFullscreen, for instance through the window
        // system. The preview is told first, because layoutUi picks its full-screen branch by
        // asking the preview; the layout is then repeated directly, since no resize event need
        // follow this one.
        if ((change->oldState() & Qt::WindowFullScreen) && !isFullScreen()) {
            ui->preview->exitsFullscreen();
            ui->layoutUi(ui->width(), ui->height());
        }
    }
    return QMainWindow::event(event);
}

// Goes back to the computed start rectangle on the primary screen, not to the place or size the
// user had given the window. The geometry is set after showNormal so that it applies to the normal
// state.
void MainWindow::restoreNormalGeometry() {
    showNormal();
    setGeometry(normalGeometry(QGuiApplication::primaryScreen()->geometry().size()));
}

// Centres a top-level dialog over the area right of the list, in screen coordinates. With the list
// shown its right edge is 294, so R / 2 adds 147: a 400 wide dialog in a 1120 wide window lands at
// x() + 147 + 360, its middle 707 from the window's left edge, halfway between 295 and 1120. With
// the list hidden the edge is 84 and the shift 42.
void MainWindow::centerDialog(QWidget *dialog) {
    const int R = ui->listPanel->geometry().right();
    dialog->move(x() + R / 2 + (width() - dialog->width()) / 2,
                 y() + (height() - dialog->height()) / 2);
}

// The same placement as centerDialog but in the window's own coordinates, without x() and y(), for
// widgets that are children of the window.
void MainWindow::centerChild(QWidget *widget) {
    const int R = ui->listPanel->geometry().right();
    widget->move(R / 2 + (width() - widget->width()) / 2, (height() - widget->height()) / 2);
}

void MainWindow::reloadDeviceGroups() {
    // The list keeps copies; no worker may be changing the manager's vectors.
    Q_ASSERT(!ZoModalWork::isBusy());
    if (!ui)
        return;
    // The vector is a copy but its pointers are the manager's own entries, so an entry may be
    // deleted only after a reload has taken it out of the list.
    ZoDeviceManager *m = manager();
    const QVector<ZoDeviceGroup *> groups = m ? m->groups() : QVector<ZoDeviceGroup *>();
    ui->camerasView->setDeviceGroups(groups);
    if (groups.isEmpty())
        ui->hideCamerasList();
    else
        ui->showCamerasList();
    // The preview lets go of its entry on each reload, even if that entry still exists, and the
    // search page takes its place. Callers that want the entry to stay open must use
    // camerasView->refresh instead.
    ui->preview->setDeviceGroup(nullptr);
    ui->hidePreview();
}

// Stops the preview but leaves the page and the list as they are. It uses ui unchecked, so it has
// to come before releaseUi.
void MainWindow::shutdown() {
    ZoUtils::log("MainWindow shoudown\n", 1);
    ui->preview->shutdown();
}

void MainWindow::releasePreview() {
    ui->preview->shutdown();
    ui->hidePreview();
}

void MainWindow::showDeviceCodeError() {
    ZoToastDialog dialog(this);
    dialog.setObjectName("deviceCodeError");
    dialog.setPadding(50, 8);
    dialog.setText(tr_("device_code_error_please_bind_the_device_on_mobile_phone_first"));
    centerChild(&dialog);
    dialog.exec(3000);
}

// Title bar and window.

void MainWindow::_onClickLogo(bool) {
    qDebug("version %s", version);
    ZoVersionDialog dialog;
    centerDialog(&dialog);
    dialog.exec();
}

void MainWindow::_onTitleViewMouseRelease() {
    ui->hideMenu();
}

void MainWindow::_onClickHelpButton(bool) {
    // The current language is set before the menu opens, since the menu itself is built once and
    // kept.
    ui->menuView->setCurrentLanguage(ZoLanguage::language());
    if (ui->isMenuVisible())
        ui->hideMenu();
    else
        ui->showMenu();
}

void MainWindow::_onClickHelpMenu() {
    ui->hideMenu();
    const QString url = manualUrl(ZoUpdateBuild::updateBaseUrl(), ZoLanguage::language());
    if (!url.isEmpty())
        QDesktopServices::openUrl(QUrl(url));
}

void MainWindow::_onClickLanguage(QString language) {
    ui->hideMenu();
    // The choice is only stored here. Texts already set, such as the tool tips made in
    // MainWindowUI's constructor, stay in the old language, so the program is asked to exit once
    // the setting is saved.
    ZoConfigure conf;
    conf.setString("language", language);
    if (!conf.sync()) {
        // A restart would come back in the old language.
        toast->show(this, tr_("settings_could_not_be_saved"), 0, 3000);
        return;
    }
    ZoModalWork::requestExit(-1);
}

void MainWindow::_onClickMinilizedButton(bool) {
    showMinimized();
}

void MainWindow::_onClickMaxinilizedButton(bool) {
    if (isMaximized())
        restoreNormalGeometry();
    else
        showMaximized();
}

void MainWindow::_onRequestFullscreen(bool fullscreen) {
    qDebug() << "_onRequestFullscreen0";
    if (fullscreen) {
        // Remembered only on the way in: a repeated request while already full screen must not
        // overwrite the state to return to.
        if (!isFullScreen())
            maximizedBeforeFullscreen = isMaximized();
        qDebug() << "_onRequestFullscreen10";
        showFullScreen();
    } else if (isFullScreen()) {
        // Every tile close asks this too: only a full-screen window goes
        // back, to the state it came from.
        qDebug() << "_onRequestFullscreen00";
        if (maximizedBeforeFullscreen)
            showMaximized();
        else
            restoreNormalGeometry();
    }
    layoutUi(width(), height());
    ui->updateGeometry();
    qDebug() << "_onRequestFullscreen1";
}

void MainWindow::_onClickAllCamera(bool) {
    // The button's selected state stands for the list being shown; showCamerasList and
    // hideCamerasList keep the two together.
    if (ui->allCamerasButton->isSelected())
        ui->hideCamerasList();
    else
        ui->showCamerasList();
}

void MainWindow::_onCilckSdcard(bool) {
    if (closing)
        return;
    ZoMediaPathDialog dialog;
    centerDialog(&dialog);
    dialog.exec();
}

bool MainWindow::confirmClose() {
    ZoConfirmDialog dialog;
    dialog.setObjectName("closeConfirm");
    dialog.setTitle(tr_("are_you_sure_you_want_to_close_the_quorral_pc_application"));
    centerDialog(&dialog);
    return dialog.exec() == QDialog::Accepted;
}

void MainWindow::_onClickCloseButton(bool) {
    // closing is tested again after the question because the dialog runs its own event loop, in
    // which another close, such as one through closeEvent, may have been confirmed.
    if (closing || !confirmClose() || closing)
        return;
    // Set before the preview is released, so that slots called from the next dialog's event loop
    // already return early and closeEvent refuses a second close.
    closing = true;
    // The tiles and pages let go of every camera before the worker deletes
    // them.
    releasePreview();
    {
        ZoAppCancelDialog dialog(this);
        dialog.execUntilEnded();
    }
    QCoreApplication::quit();
}

// Handles a close that comes from the system or from close(), not from the window's own button. It
// is refused without a question while a close is under way or a worker is busy, because the work
// must not lose its window halfway.
void MainWindow::closeEvent(QCloseEvent *event) {
    if (closing || ZoModalWork::isBusy()) {
        event->ignore();
        return;
    }
    if (!confirmClose()) {
        event->ignore();
        return;
    }
    closing = true;
    event->accept();
}

// List entries.

void MainWindow::_onClickDevice(ZoDeviceGroup *group) {
    // The signal is queued, so a close may have been confirmed between the click and this call.
    if (closing || !group)
        return;
    qDebug() << "_onClickDevice";
    // The thumbnail is marked invalid before the row is updated, so the row does not keep the old
    // picture. The page is shown, and so given its size, before it receives the entry.
    group->invalidateThumb();
    ui->camerasView->updateDeviceGroup(group);
    ui->showPreview();
    ui->preview->setDeviceGroup(group);
}

void MainWindow::_onClickDeviceGroupMenu(ZoDeviceGroup *group) {
    // Opens a group picked in the pop-up that _onClickDeviceItemEdit fills. Unlike a click on a
    // row, it leaves the thumbnail alone.
    if (closing)
        return;
    ui->showPreview();
    ui->preview->setDeviceGroup(group);
}

void MainWindow::_onDeviceGroupThumbUpdate(ZoDeviceGroup *group) {
    ui->camerasView->updateDeviceGroup(group);
}

void MainWindow::_onRightClickDevice(ZoDeviceGroup *group, int, int) {
    if (!closing)
        showDeviceGroupMenu(group, QCursor::pos());
}

void MainWindow::_onDoubleClickDevice(ZoDeviceGroup *) {}

void MainWindow::_onPreviewDeviceGroupInfoChanged(ZoDeviceGroup *) {}

void MainWindow::_onClickDeviceItemEdit(ZoDeviceGroup *group) {
    if (closing || !group)
        return;
    // The edit button has two meanings. On a group it opens the same menu as a right click; on a
    // single camera it offers the groups that hold this camera, and with none of them nothing
    // opens.
    if (group->type == ZoDeviceGroup::Group) {
        showDeviceGroupMenu(group, QCursor::pos());
        return;
    }
    const QVector<ZoDeviceGroup *> holding = group->groupsContaining(manager()->groups());
    if (holding.isEmpty())
        return;
    pop->setDeviceGroups(holding);
    pop->exec(this, QCursor::pos());
}

void MainWindow::showDeviceGroupMenu(ZoDeviceGroup *group, const QPoint &globalPos) {
    // The menu and its five actions are made once and reused, so the connections exist only once
    // and a choice does not run its slot several times.
    if (!menu) {
        menu = new QMenu(this);
        menu->setObjectName("groupMenu");
        topAction = new QAction(menu);
        topAction->setObjectName("topAction");
        firstSeparator = new QAction(menu);
        firstSeparator->setSeparator(true);
        editAction = new QAction(menu);
        editAction->setObjectName("editAction");
        secondSeparator = new QAction(menu);
        secondSeparator->setSeparator(true);
        removeAction = new QAction(menu);
        removeAction->setObjectName("removeAction");
        for (QAction *a : {topAction, editAction, removeAction})
            a->setFont(ZoWidgetUtils::font(12));
        connect(editAction, &QAction::triggered, this, &MainWindow::_onClickEditGroup);
        connect(removeAction, &QAction::triggered, this, &MainWindow::_onClickRemoveGroup);
        connect(topAction, &QAction::triggered, this, &MainWindow::_onClickTopGroup);
    } else {
        // Taken out, not cleared: clearing would delete the actions.
        for (QAction *a : {topAction, firstSeparator, editAction, secondSeparator, removeAction})
            menu->removeAction(a);
    }
    // One menu serves groups and single cameras, so the texts are set anew at each opening. A null
    // entry gets the camera texts, and the slots then do nothing.
    const bool isGroup = group && group->type == ZoDeviceGroup::Group;
    editAction->setText(tr_(isGroup ? "edit_group" : "edit_device"));
    removeAction->setText(tr_(isGroup ? "remove_group" : "remove_device"));
    topAction->setText(tr_("top"));
    menu->addAction(topAction);
    menu->addAction(firstSeparator);
    menu->addAction(editAction);
    menu->addAction(secondSeparator);
    menu->addAction(removeAction);
    // Set before exec, because the chosen action's slot runs inside it. The pointer stays set
    // after the menu closes, so whatever deletes an entry must clear it first, as
    // _onClickRemoveGroup and _onUnbindDevice do.
    menuGroup = group;
    menu->exec(globalPos);
}

void MainWindow::_onClickTopGroup(bool) {
    if (!menuGroup || closing)
        return;
    // The entry is marked before the sort, and the list is then reloaded in the manager's new
    // order. The reload also closes the preview.
    menuGroup->groupIndex = -1;
    manager()->sortGroups();
    reloadDeviceGroups();
}

// Entries are matched with isEqual, not by pointer. The page is emptied first so that it takes the
// entry up afresh instead of being handed the one it already shows.
void MainWindow::refreshPreviewIfShowing(ZoDeviceGroup *group) {
    ZoDeviceGroup *shown = ui->preview->deviceGroup();
    if (shown && shown->isEqual(group)) {
        ui->preview->setDeviceGroup(nullptr);
        ui->preview->setDeviceGroup(group);
    }
}

void MainWindow::_onClickEditGroup(bool) {
    if (!menuGroup || closing)
        return;
    // A local copy, since the dialogs below run event loops in which menuGroup may be changed or
    // cleared.
    ZoDeviceGroup *group = menuGroup;
    if (group->type == ZoDeviceGroup::Group) {
        ZoDeviceGroupSelectDialog dialog;
        dialog.setDeviceGroup(group);
        centerDialog(&dialog);
        if (dialog.exec() == QDialog::Accepted && dialog.deviceGroup()) {
            // The dialog's result is copied into the existing entry instead of replacing it, so
            // the pointers held by the manager, the list and the preview stay valid.
            group->updateFrom(*dialog.deviceGroup());
            group->save();
            ui->camerasView->refresh();
        }
        // Runs after a cancelled dialog too, so an open group is reloaded either way.
        refreshPreviewIfShowing(group);
        return;
    }
    ZoDevice *device = group->firstDevice();
    if (!device)
        return;
    ZoInputDialog dialog;
    dialog.setObjectName("renameDialog");
    dialog.setTitle(tr_("please_input_device_name"));
    dialog.setPlaceholderText(tr_("please_input_device_name"));
    dialog.setText(device->displayName());
    dialog.setMaxLength(20);
    centerDialog(&dialog);
    if (dialog.exec() == QDialog::Accepted) {
        // The limit in the dialog applies to the typed text; the name is measured again after
        // zoCleanName. 20 characters pass, while 21 bring the toast and leave camera and entry
        // unchanged.
        const QString name = zoCleanName(dialog.text());
        if (name.length() > 20) {
            toast->show(this, tr_("the_max_length_of_name_is_20_characters"), 0, 2000);
            return;
        }
        // The name is kept twice, on the camera and on its entry, and both are saved so that they
        // agree at the next start.
        device->setDisplayName(name);
        device->save();
        group->setName(name);
        group->save();
        ui->camerasView->refresh();
    }
    refreshPreviewIfShowing(group);
}

void MainWindow::removeEntry(ZoDeviceGroup *entry) {
    // The tiles must let go of their cameras before the dialog starts to delete them.
    releasePreview();
    ZoUtils::log("start remove group\n", 1);
    {
        ZoYELMDeviceDeleteDialog dialog;
        // The entry has to outlive the dialog, which works on it; the block ends the dialog before
        // the entry can be deleted.
        dialog.start(entry);
        dialog.execUntilEnded();
    }
    // The reload comes before the delete, so that neither list nor preview still holds the
    // pointer. If the manager still lists the entry, the removal did not take place and the entry
    // is kept. A temporary entry from _onUnbindDevice was not added to the manager, so it is
    // deleted here as well.
    reloadDeviceGroups();
    if (!manager()->groups().contains(entry))
        delete entry;
}

void MainWindow::_onClickRemoveGroup(bool) {
    if (!menuGroup || closing)
        return;
    ZoAlertDialog dialog;
    dialog.setObjectName("removeConfirm");
    dialog.setTitle(tr_(
        menuGroup->type == ZoDeviceGroup::Group
            ? "do_you_want_to_remove_group"
            : "it_will_automatically_delete_all_local_information_after_the_camera_is_unlinked"));
    centerDialog(&dialog);
    if (dialog.exec() != QDialog::Accepted || closing)
        return;
    // Cleared before the removal, because the entry may be deleted in removeEntry and a later menu
    // action would otherwise follow a dead pointer.
    ZoDeviceGroup *entry = menuGroup;
    menuGroup = nullptr;
    removeEntry(entry);
}

void MainWindow::_onClickAddGroup() {
    if (closing)
        return;
    ZoDeviceGroupSelectDialog dialog;
    centerDialog(&dialog);
    if (dialog.exec() != QDialog::Accepted || !dialog.deviceGroup())
        return;
    // A copy on the heap, because the dialog with its own group ends with this method while the
    // manager keeps the pointer.
    auto *group = new ZoDeviceGroup(*dialog.deviceGroup());
    group->save();
    qDebug("group -> id = %d", group->groupId());
    manager()->addGroup(group);
    reloadDeviceGroups();
}

void MainWindow::_onUnbindDevice(ZoDevice *device) {
    // The signal is queued, so the camera may be gone by now. Its pointer is only compared with
    // the manager's cameras and not followed until it is found there.
    if (!device || closing || !manager()->devices().contains(device))
        return;
    // Through the delete path: the camera is closed and deleted, not only
    // forgotten.
    ZoDeviceGroup *entry = manager()->findDeviceGroup(device);
    if (!entry) {
        // A camera without an entry: one made for the removal alone.
        entry = new ZoDeviceGroup(device);
    }
    // The context menu may last have been opened on this very entry, which removeEntry is about to
    // delete.
    if (menuGroup == entry)
        menuGroup = nullptr;
    removeEntry(entry);
}

// Adding.

void MainWindow::_onClickSearch(QString code) {
    // Search button, addDevice signal and code dialog all end here. Clearing the field does not
    // touch code, which was passed by value.
    ui->searchView->clearCode();
    if (closing)
        return;
    if (!ZoYELMDevice::isValidDeviceCode(code)) {
        showDeviceCodeError();
        return;
    }
    ZoYELMDeviceAddDialog dialog;
    centerDialog(&dialog);
    dialog.start(code);
    // Accepted only says that the run came to its end; result() then tells how. A code already
    // known or refused changes nothing in the list, and only the remaining outcome reloads it.
    if (dialog.execUntilEnded() != QDialog::Accepted)
        return;
    if (dialog.result() == ZoYELMDeviceAddDialog::Exists) {
        ZoAlertDialog alert;
        alert.setObjectName("cameraExists");
        alert.setText(tr_("camera_exists"));
        centerDialog(&alert);
        alert.exec();
    } else if (dialog.result() == ZoYELMDeviceAddDialog::Failed) {
        showDeviceCodeError();
    } else {
        reloadDeviceGroups();
    }
}

void MainWindow::_onAddDevice(QString code) {
    _onClickSearch(code);
}

void MainWindow::_onClickCamerasAddButton() {
    if (closing)
        return;
    ZoInputDialog dialog;
    dialog.setObjectName("addCodeDialog");
    dialog.setTitle(tr_("please_input_device_code_which_showing_on_your_phones_application"));
    dialog.setPlaceholderText(tr_("please_input_device_code"));
    centerDialog(&dialog);
    // The typed text goes through the same validity check and add dialog as a code from the search
    // page.
    if (dialog.exec() == QDialog::Accepted)
        _onClickSearch(dialog.text());
}

void MainWindow::_onClickSearchDevice(ZoDevice *) {
    reloadDeviceGroups();
}
