/*
 * Shows the cameras of one group as a grid of live tiles. setDeviceGroup takes the group and
 * settles its layout, and startTiles then binds member i to tile i; the layout buttons and
 * dragging both keep that pairing and save the group. The settings page and the SD card page lie
 * over the grid, and a change of group closes both. Full screen is a request: the preview notes
 * the tile and emits requestFullscreen, and exitsFullscreen undoes the state on this side.
 */
#include "zodevicespreview.h"

#include "zoalertdialog.h"
#include "zodevice.h"
#include "zodevicegroup.h"
#include "zodeviceplayerview.h"
#include "zodevicespreviewui.h"
#include "zolanguage.h"
#include "zopushbutton.h"
#include "zosdcardplaybackview.h"
#include "zotoast.h"
#include "zoyelmdeviceinfoview.h"

#include <QDebug>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>

#include <algorithm>
#include <chrono>

namespace {
QString tr_(const char *key) {
    return ZoLanguage::translate(QLatin1String(key));
}
} // namespace

// The tiles already exist in _ui and are reused for whichever group is shown, so their signals are
// connected once here and not per group.
ZoDevicesPreview::ZoDevicesPreview(QWidget *parent)
    : QWidget(parent), _ui(new ZoDevicesPreviewUI(this)), _toast(new ZoToast(this)) {
    setObjectName(QStringLiteral("devicesPreview"));
    setMouseTracking(true);
    _toast->setMargin(10, 70);
    _toast->setPadding(20, 15);
    for (ZoDevicePlayerView *tile : _ui->tiles) {
        connect(tile, &ZoDevicePlayerView::playerViewThumbUpdate, this,
                &ZoDevicesPreview::_onPlayerViewThumbUpdate);
        connect(tile, &ZoDevicePlayerView::clickCloseButton, this,
                &ZoDevicesPreview::_onClickPlayerViewShutdown);
        connect(tile, &ZoDevicePlayerView::clickFullButton, this,
                &ZoDevicesPreview::_onClickPlayerViewFullscreen);
        connect(tile, &ZoDevicePlayerView::clickSettingButton, this,
                &ZoDevicesPreview::_onClickDeviceSettingButton);
        connect(tile, &ZoDevicePlayerView::clickSDCardButton, this,
                &ZoDevicesPreview::_onClickDeviceSDCardButton);
    }
    using UI = ZoDevicesPreviewUI;
    const struct {
        int button;
        void (ZoDevicesPreview::*slot)(bool);
    } wiring[] = {{UI::Button1x1, &ZoDevicesPreview::_onClickLayout1x1},
                  {UI::Button2x2, &ZoDevicesPreview::_onClickLayout2x2},
                  {UI::Button3x3, &ZoDevicesPreview::_onClickLayout3x3},
                  {UI::Button4x4, &ZoDevicesPreview::_onClickLayout4x4},
                  {UI::Button6x6, &ZoDevicesPreview::_onClickLayout6x6},
                  {UI::Button13, &ZoDevicesPreview::_onClickLayout13},
                  {UI::Button6, &ZoDevicesPreview::_onClickLayout6}};
    for (const auto &s : wiring)
        connect(_ui->buttons[s.button], &QPushButton::clicked, this, s.slot);
    // These two are wired like the others but kept out of sight.
    _ui->buttons[UI::Button1x1]->hide();
    _ui->buttons[UI::Button6x6]->hide();
    connect(_ui->infoView, &ZoYELMDeviceInfoView::clickBackButton, this,
            &ZoDevicesPreview::_onClickInfoViewBackButton);
    connect(_ui->infoView, &ZoYELMDeviceInfoView::unbindDevice, this,
            &ZoDevicesPreview::_onUnbindDevice);
    connect(_ui->sdcardView, &ZoSDCardPlaybackView::clickBackButton, this,
            &ZoDevicesPreview::_onClickPlaybackViewBackButton);
    connect(_ui->sdcardView, &ZoSDCardPlaybackView::requestFullscreen, this,
            &ZoDevicesPreview::_onPlaybackViewRequestFullscreen);
}

// Deleted here instead of being left to Qt's clean-up of children, so the tiles go while this
// object is still whole. Deleting a child also takes it off its parent's list, so it is not
// deleted twice.
ZoDevicesPreview::~ZoDevicesPreview() {
    delete _ui;
}

// Taken from the steady clock, so a change of the system time neither blocks nor hurries the
// thumbnail limit.
int64_t ZoDevicesPreview::monotonicUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

int ZoDevicesPreview::memberCount() const {
    return _group ? _group->devices().size() : 0;
}

// The panel sits at (0, 0) with the full size, so mouse positions in this widget are also
// positions in _ui. The drag label depends on that.
void ZoDevicesPreview::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    _ui->setGeometry(0, 0, width(), height());
    _ui->layout(width(), height());
}

void ZoDevicesPreview::hideInfoView() {
    // A hidden page keeps no listener on a camera that may go next.
    _ui->infoView->setDevice(nullptr);
    _ui->infoView->hide();
    _ui->infoView->setGeometry(0, 0, 0, 0);
}

void ZoDevicesPreview::hideSDCardView() {
    // Stops its player, its sound and its channel, and forgets the camera.
    _ui->sdcardView->setDevice(nullptr);
    _ui->sdcardView->hide();
    _ui->sdcardView->setGeometry(0, 0, 0, 0);
    _ui->sdcardView->clearFocus();
}

// How many tiles play: the smallest of members, existing tiles and cells of the layout. Nine
// members in a layout of four cells give 4. It reads the layout set in _ui, so the result changes
// once setLayoutValue has run.
int ZoDevicesPreview::shownCount() const {
    const int cells = std::max(1, _ui->cellCount());
    return std::min({memberCount(), int(ZoDevicesPreviewUI::TileCount), cells});
}

// The two loops must not be merged: the waiting in stop would then add up tile by tile. The tiles
// keep their cameras; dropping those takes setDevice(nullptr).
void ZoDevicesPreview::stopTiles() {
    // Every player's threads end at once; each tile then waits for its own.
    for (ZoDevicePlayerView *tile : _ui->tiles)
        tile->windDown();
    for (ZoDevicePlayerView *tile : _ui->tiles)
        tile->stop();
}

// Restarts the grid from nothing, so it also interrupts tiles that were playing. Cameras are taken
// from the tiles before new ones are given out, and tiles past the last shown member are left
// without one and hidden.
void ZoDevicesPreview::startTiles() {
    stopTiles();
    for (ZoDevicePlayerView *tile : _ui->tiles)
        tile->setDevice(nullptr);
    if (!_group)
        return;
    // A group file may list more members than its layout has cells.
    const int n = shownCount();
    for (int i = 0; i < n; ++i) {
        ZoDevicePlayerView *tile = _ui->tiles[i];
        tile->setGroupMode(_ui->groupType() == ZoDeviceGroup::Group);
        // The camera must be set before start, because setDevice closes the generation that start
        // opens.
        tile->setDevice(_group->devices()[i]);
        tile->start();
        tile->show();
    }
    for (int i = n; i < ZoDevicesPreviewUI::TileCount; ++i)
        _ui->tiles[i]->hide();
}

// Switches the preview to another group, or clears it when given null. Until the tiles are
// detached further down they still point to the cameras of the previous group, so those must
// outlive this call.
void ZoDevicesPreview::setDeviceGroup(ZoDeviceGroup *group) {
    _lastThumbUs = 0;
    if (!group) {
        _group = nullptr;
        stopTiles();
        for (ZoDevicePlayerView *tile : _ui->tiles)
            tile->setDevice(nullptr);
        hideInfoView();
        hideSDCardView();
        return;
    }
    // The same group again leaves the running streams alone, even if its members have changed. The
    // reset above still lets its next thumbnail through at once.
    if (group == _group)
        return;
    hideInfoView();
    hideSDCardView();
    _group = group;
    const int members = group->devices().size();
    // Stored files hold plain integers: anything unknown is read as the
    // smallest form that shows every camera.
    int type = group->type;
    if (type != ZoDeviceGroup::SingleDevice && type != ZoDeviceGroup::Group)
        type = members > 1 ? ZoDeviceGroup::Group : ZoDeviceGroup::SingleDevice;
    // A layout number outside the known range is replaced by the smallest one that fits; an empty
    // group counts as one camera. The replacement goes to the panel alone, and group->layout keeps
    // its stored value until the user picks a layout.
    int layout = group->layout;
    if (layout < 0 || layout >= ZoDevicesPreviewUI::LayoutCount)
        layout = ZoDevicesPreviewUI::smallestLayoutFor(std::max(1, members));
    // Must come before startTiles, which asks the panel for its type and its number of cells.
    _ui->setGroupTypeAndLayoutValue(type, layout);
    startTiles();
}

// Asks isHidden, not isVisible, so the answer does not depend on whether the preview's own window
// is showing at the moment.
bool ZoDevicesPreview::isFullscreen() const {
    if (_ui->fullscreenTile())
        return true;
    if (!_ui->sdcardView->isHidden())
        return _ui->sdcardView->isFullscreen();
    return false;
}

// Undoes full screen on this side without emitting requestFullscreen. The tile has to be told
// first, since fullscreenTile() no longer knows it after the reset.
void ZoDevicesPreview::exitsFullscreen() {
    qDebug("exitsFullscreen");
    // The tile's own button too, or it keeps the large bars in its cell.
    if (ZoDevicePlayerView *tile = _ui->fullscreenTile())
        tile->leaveFullscreen();
    _ui->setFullscreenTile(nullptr);
    _ui->sdcardView->exitFullscreen();
    _ui->layout(_ui->width(), _ui->height());
}

void ZoDevicesPreview::shutdown() {
    setDeviceGroup(nullptr);
    setGeometry(0, 0, 0, 0);
    hide();
    emit requestFullscreen(false);
}

// Ends in the same path as a tile's close button. Which tile is passed makes no difference, as the
// slot goes on to drop the whole group.
void ZoDevicesPreview::stopAll() {
    hideInfoView();
    hideSDCardView();
    stopTiles();
    _onClickPlayerViewShutdown(_ui->tiles[0]);
}

// Passes on at most one thumbnail a second for the whole grid, whichever tile it comes from.
void ZoDevicesPreview::_onPlayerViewThumbUpdate(ZoDevicePlayerView *) {
    const int64_t now = monotonicUs();
    const int64_t since = now - _lastThumbUs;
    // Zero means nothing has been sent for this group yet, so the first update goes through. After
    // one at 5000000 µs, an update at 5400000 is dropped and one at 6000000 passes.
    if (_lastThumbUs != 0 && (since < 0 || since < 1000000))
        return;
    _lastThumbUs = now;
    emit deviceGroupThumbUpdate(_group);
}

// Closing one tile closes the whole preview, not just its cell: the group is dropped, the widget
// is hidden, and full screen is given up last.
void ZoDevicesPreview::_onClickPlayerViewShutdown(ZoDevicePlayerView *playerView) {
    if (playerView)
        playerView->stop();
    setDeviceGroup(nullptr);
    setGeometry(0, 0, 0, 0);
    hide();
    emit requestFullscreen(false);
}

void ZoDevicesPreview::_onClickPlayerViewFullscreen(ZoDevicePlayerView *playerView,
                                                    bool fullscreen) {
    if (fullscreen) {
        // The tile handles key presses itself, and they reach it only while it has the focus.
        playerView->setFocus(Qt::OtherFocusReason);
        _ui->setFullscreenTile(playerView);
        emit requestFullscreen(true);
    } else {
        playerView->clearFocus();
        _ui->setFullscreenTile(nullptr);
        emit requestFullscreen(false);
    }
}

// Opens the settings page over the grid while the tiles play on. An offline camera is passed over
// without a message, whereas the SD card button below shows a dialog.
void ZoDevicesPreview::_onClickDeviceSettingButton(ZoDevicePlayerView *playerView) {
    ZoDevice *device = playerView ? playerView->device() : nullptr;
    if (!device || !device->isOnline())
        return;
    qDebug("_onClickDeviceSettingButton");
    _ui->infoView->setDevice(device);
    _ui->infoView->setGeometry(0, 0, _ui->width(), _ui->height());
    _ui->infoView->show();
    _ui->infoView->raise();
}

void ZoDevicesPreview::_onClickDeviceSDCardButton(ZoDevicePlayerView *playerView) {
    ZoDevice *device = playerView ? playerView->device() : nullptr;
    if (!device)
        return;
    if (!device->isOnline()) {
        ZoAlertDialog dialog(this);
        dialog.setObjectName(QStringLiteral("cameraOfflineDialog"));
        dialog.setTitle(tr_("camera_offline"));
        dialog.exec();
        return;
    }
    // Live streams end before the card page takes its camera. They keep their bindings, and the
    // page's back button starts them again through startTiles.
    stopTiles();
    _ui->sdcardView->setDevice(device);
    _ui->sdcardView->setGeometry(0, 0, _ui->width(), _ui->height());
    _ui->sdcardView->setFocus(Qt::OtherFocusReason);
    _ui->sdcardView->show();
    _ui->sdcardView->raise();
}

// Shared by the layout buttons. A layout with fewer cells than members is refused with a toast
// before anything changes, so the selected button and the stored layout stay as they were. Without
// a group the count is 0 and just the panel changes.
void ZoDevicesPreview::chooseLayout(int value, int button, int toastFlags) {
    if (memberCount() > ZoDevicesPreviewUI::capacityOf(value)) {
        _toast->show(this, tr_("needs_to_be_deleted_some_device_to_meet_the_display_requirements"),
                     toastFlags, 2000);
        return;
    }
    // Has to be read before setLayoutValue, which changes the number of cells. Four members going
    // from 4 cells to 9 give 4 both times, and their streams run on; nine members doing the same
    // go from 4 to 9, and the grid restarts.
    const int shownBefore = shownCount();
    _ui->selectButton(button);
    if (_group)
        _group->layout = value;
    _ui->setLayoutValue(value);
    if (_group) {
        _group->save();
        // Members an old file's smaller layout had no cell for start now.
        if (shownCount() != shownBefore)
            startTiles();
    }
}

void ZoDevicesPreview::_onClickLayout1x1(bool) {
    chooseLayout(ZoDevicesPreviewUI::Layout1x1, ZoDevicesPreviewUI::Button1x1,
                 ZoToast::PositionTop | ZoToast::PositionHCenter);
}
void ZoDevicesPreview::_onClickLayout2x2(bool) {
    chooseLayout(ZoDevicesPreviewUI::Layout2x2, ZoDevicesPreviewUI::Button2x2, 0);
}
void ZoDevicesPreview::_onClickLayout3x3(bool) {
    chooseLayout(ZoDevicesPreviewUI::Layout3x3, ZoDevicesPreviewUI::Button3x3, 0);
}
void ZoDevicesPreview::_onClickLayout4x4(bool) {
    chooseLayout(ZoDevicesPreviewUI::Layout4x4, ZoDevicesPreviewUI::Button4x4, 0);
}
void ZoDevicesPreview::_onClickLayout6x6(bool) {
    chooseLayout(ZoDevicesPreviewUI::Layout6x6, ZoDevicesPreviewUI::Button6x6, 0);
}
void ZoDevicesPreview::_onClickLayout13(bool) {
    chooseLayout(ZoDevicesPreviewUI::Layout13, ZoDevicesPreviewUI::Button13, 0);
}
void ZoDevicesPreview::_onClickLayout6(bool) {
    chooseLayout(ZoDevicesPreviewUI::Layout6, ZoDevicesPreviewUI::Button6, 0);
}

void ZoDevicesPreview::_onClickInfoViewBackButton() {
    hideInfoView();
}

void ZoDevicesPreview::_onUnbindDevice(ZoDevice *device) {
    emit unbindDevice(device);
}

// The card page is closed first, so its player has stopped before the live tiles start.
void ZoDevicesPreview::_onClickPlaybackViewBackButton() {
    hideSDCardView();
    qDebug("reply");
    if (_group)
        startTiles();
}

void ZoDevicesPreview::_onPlaybackViewRequestFullscreen(bool fullscreen) {
    emit requestFullscreen(fullscreen);
}

// Index of the tile whose picture holds the point, or -1. Hidden tiles are skipped, and the limit
// to the member count means an index found here has a camera behind it.
int ZoDevicesPreview::tileAt(int x, int y) const {
    const int n = std::min(int(ZoDevicesPreviewUI::TileCount), memberCount());
    for (int i = 0; i < n; ++i) {
        const ZoDevicePlayerView *tile = _ui->tiles[i];
        if (!tile->isHidden() && tile->containsVideoPoint(x, y))
            return i;
    }
    return -1;
}

// Starts dragging a tile to another place. That needs a group with more than one member and more
// than one cell, no page over the grid and no tile in full screen.
void ZoDevicesPreview::mousePressEvent(QMouseEvent *event) {
    QWidget::mousePressEvent(event);
    // Cleared before the checks, so a refused press leaves no old index for mouseReleaseEvent to
    // act on.
    _dragIndex = -1;
    if (event->button() != Qt::LeftButton || !_group || _ui->groupType() != 1 ||
        memberCount() <= 1 || !_ui->infoView->isHidden() || !_ui->sdcardView->isHidden() ||
        _ui->fullscreenTile() || _ui->cellCount() <= 1)
        return;
    const int x = int(event->localPos().x());
    const int y = int(event->localPos().y());
    _dragIndex = tileAt(x, y);
    if (_dragIndex < 0)
        return;
    QPixmap picture(48, 27);
    _ui->tiles[_dragIndex]->renderPreview(&picture);
    if (!_ui->dragLabel) {
        _ui->dragLabel = new QLabel(_ui);
        _ui->dragLabel->setObjectName(QStringLiteral("dragLabel"));
    }
    _ui->dragLabel->setPixmap(picture);
    // Centres the small picture on the pointer: at (100, 100) a 48 by 27 picture starts at (76,
    // 87).
    _ui->dragLabel->setGeometry(x - picture.width() / 2, y - picture.height() / 2, picture.width(),
                                picture.height());
    _ui->dragLabel->show();
    _ui->dragLabel->raise();
}

void ZoDevicesPreview::mouseMoveEvent(QMouseEvent *event) {
    QWidget::mouseMoveEvent(event);
    // The label exists from an accepted press until the release, so its absence means that nothing
    // is being dragged.
    if (!_ui->dragLabel)
        return;
    const int x = int(event->localPos().x());
    const int y = int(event->localPos().y());
    QLabel *label = _ui->dragLabel;
    label->move(x - label->width() / 2, y - label->height() / 2);
}

// Ends a drag by swapping two cameras. The label is removed ahead of the checks, so it also goes
// when the drop lands outside a picture or on the tile it came from.
void ZoDevicesPreview::mouseReleaseEvent(QMouseEvent *event) {
    QWidget::mouseReleaseEvent(event);
    if (_ui->dragLabel) {
        _ui->dragLabel->hide();
        delete _ui->dragLabel;
        _ui->dragLabel = nullptr;
    }
    const int target = tileAt(int(event->localPos().x()), int(event->localPos().y()));
    if (!_group || target == -1 || _dragIndex == -1 || target == _dragIndex)
        return;
    // Sorted so that one test of the larger index covers both: a drag from 5 to 2 gives a = 2 and
    // b = 5. Both lists are tested because they may differ in length.
    const int a = std::min(target, _dragIndex);
    const int b = std::max(target, _dragIndex);
    if (b >= _group->devices().size() || b >= _group->uids().size())
        return;
    qDebug("mouseReleaseEvent swap(%d, %d)", a, b);
    // Ids and cameras are two lists that share one order, so they must be swapped together, or the
    // saved group would no longer match the grid.
    _group->swapUids(a, b);
    _group->swapDevices(a, b);
    // Both tiles are stopped and given their new cameras before either starts, so the two never
    // play the same camera at once. The other tiles are not touched.
    for (int i : {a, b}) {
        _ui->tiles[i]->stop();
        _ui->tiles[i]->setDevice(_group->devices()[i]);
    }
    _ui->tiles[a]->start();
    _ui->tiles[b]->start();
    _group->save();
    emit deviceGroupInfoChanged(_group);
}
