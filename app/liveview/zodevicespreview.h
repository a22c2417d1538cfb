#pragma once

#include <QWidget>

#include <cstdint>

class ZoDevice;
class ZoDeviceGroup;
class ZoDevicePlayerView;
class ZoDevicesPreviewUI;
class ZoToast;

// The live-view area of the main window: the tiles of one camera group in
// one of seven layouts, dragging a tile onto another to swap two cameras,
// and the information and SD-card pages over the tiles.
class ZoDevicesPreview : public QWidget {
    Q_OBJECT
public:
    explicit ZoDevicesPreview(QWidget *parent = nullptr);
    ~ZoDevicesPreview() override;

    void setDeviceGroup(ZoDeviceGroup *group);
    ZoDeviceGroup *deviceGroup() const { return _group; }
    bool isFullscreen() const;
    void exitsFullscreen();
    void shutdown();
    // Stops every tile and releases both pages, before a flow deletes a camera.
    void stopAll();

    ZoDevicesPreviewUI *ui() const { return _ui; }
    ZoToast *toast() const { return _toast; }
    // The first shown tile whose picture holds the point, or -1.
    int tileAt(int x, int y) const;

signals:
    void deviceGroupThumbUpdate(ZoDeviceGroup *group);
    void requestFullscreen(bool fullscreen);
    void deviceGroupInfoChanged(ZoDeviceGroup *group);
    void unbindDevice(ZoDevice *device);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private slots:
    void _onPlayerViewThumbUpdate(ZoDevicePlayerView *playerView);
    void _onClickPlayerViewShutdown(ZoDevicePlayerView *playerView);
    void _onClickPlayerViewFullscreen(ZoDevicePlayerView *playerView, bool fullscreen);
    void _onClickDeviceSettingButton(ZoDevicePlayerView *playerView);
    void _onClickDeviceSDCardButton(ZoDevicePlayerView *playerView);
    void _onClickLayout1x1(bool click);
    void _onClickLayout2x2(bool click);
    void _onClickLayout3x3(bool click);
    void _onClickLayout4x4(bool click);
    void _onClickLayout6x6(bool click);
    void _onClickLayout13(bool click);
    void _onClickLayout6(bool click);
    void _onClickInfoViewBackButton();
    void _onUnbindDevice(ZoDevice *device);
    void _onClickPlaybackViewBackButton();
    void _onPlaybackViewRequestFullscreen(bool fullscreen);

private:
    void chooseLayout(int value, int button, int toastFlags);
    void hideInfoView();
    void hideSDCardView();
    // Starts the group's members on the tiles, as many as the layout has cells.
    void stopTiles();
    void startTiles();
    int memberCount() const;
    // How many tiles the group and layout show.
    int shownCount() const;
    static int64_t monotonicUs();

    ZoDevicesPreviewUI *_ui;
    ZoDeviceGroup *_group = nullptr;
    ZoToast *_toast;
    int _dragIndex = -1;
    int64_t _lastThumbUs = 0;
};
