#pragma once

#include "zowidget.h"

#include <QRect>
#include <QVector>

class QLabel;
class ZoDevicePlayerView;
class ZoPushButton;
class ZoSDCardPlaybackView;
class ZoYELMDeviceInfoView;

// What the preview grid shows: 16 tiles in one of seven layouts, the layout
// buttons above them, and the two pages that cover the tiles.
class ZoDevicesPreviewUI : public ZoWidget {
    Q_OBJECT
public:
    enum { TileCount = 16, LayoutCount = 7, ButtonBarHeight = 60 };
    // Layout values as stored in a group file.
    enum Layout {
        Layout1x1 = 0,
        Layout2x2 = 1,
        Layout3x3 = 2,
        Layout6 = 3,
        Layout13 = 4,
        Layout4x4 = 5,
        Layout6x6 = 6
    };
    // Buttons in the order they are made.
    enum Button { Button1x1, Button2x2, Button3x3, Button4x4, Button6x6, Button13, Button6 };

    explicit ZoDevicesPreviewUI(QWidget *parent = nullptr);
    ~ZoDevicesPreviewUI() override;

    int groupType() const { return _groupType; }
    // Selects the layout's button (values 0 to 5) and lays out.
    void setLayoutValue(int value);
    // A new group's type and layout value, laid out once (not once each).
    void setGroupTypeAndLayoutValue(int type, int value);
    int layoutValue() const { return _layoutValue; }
    int cellCount() const { return _cellCount; }
    void setFullscreenTile(ZoDevicePlayerView *tile);
    ZoDevicePlayerView *fullscreenTile() const { return _fullscreenTile; }
    void layout(int w, int h);
    void selectButton(int button);

    static int cellsOf(int value);
    // Largest member count the layout takes.
    static int capacityOf(int value) { return cellsOf(value); }
    // The smallest layout that holds count members.
    static int smallestLayoutFor(int count);
    // Tile i's rectangle in layout value inside (x, y, w, h); empty for a tile
    // the layout has no cell for.
    static QRect cellRect(int value, int i, int x, int y, int w, int h);

    QVector<ZoDevicePlayerView *> tiles;
    ZoPushButton *buttons[LayoutCount];
    QLabel *dragLabel = nullptr;
    ZoYELMDeviceInfoView *infoView;
    ZoSDCardPlaybackView *sdcardView;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutTiles(int x, int y, int w, int h);

    int _groupType = 0;
    int _layoutValue = 0;
    int _cellCount = 1;
    ZoDevicePlayerView *_fullscreenTile = nullptr;
};
