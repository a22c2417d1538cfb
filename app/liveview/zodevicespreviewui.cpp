/*
 * Builds the tiles, layout buttons and covering pages of the live grid and works out where they
 * go. A new layout value, a new group type or a resize ends in layout(), which chooses between one
 * fullscreen tile, a single-view group and a grid under a button bar. layoutTiles() then places
 * the tiles with cellRect(), which reads the span tables. Some tables are indexed by layout value
 * and others by button; the two orders differ, so kButtonOf translates from one to the other.
 */
#include "zodevicespreviewui.h"

#include "zodeviceplayerview.h"
#include "zopushbutton.h"
#include "zosdcardplaybackview.h"
#include "zoyelmdeviceinfoview.h"

#include <QLabel>

namespace {

// Measured in grid cells, not pixels; cellRect() multiplies by the cell size.
struct Span {
    int col, row, cols, rows;
};

// Grid size n of each layout value.
const int kGrid[ZoDevicesPreviewUI::LayoutCount] = {1, 2, 3, 3, 4, 4, 6};
// Differs from the square of kGrid where one tile spans 2x2 cells: 9 - 4 + 1 = 6 and 16 - 4 + 1 =
// 13.
const int kCells[ZoDevicesPreviewUI::LayoutCount] = {1, 4, 9, 6, 13, 16, 36};

const Span kSix[] = {{0, 0, 2, 2}, {2, 0, 1, 1}, {2, 1, 1, 1},
                     {0, 2, 1, 1}, {1, 2, 1, 1}, {2, 2, 1, 1}};
const Span kThirteen[] = {{0, 0, 1, 1}, {1, 0, 1, 1}, {2, 0, 1, 1}, {3, 0, 1, 1}, {0, 1, 1, 1},
                          {1, 1, 2, 2}, {3, 1, 1, 1}, {0, 2, 1, 1}, {3, 2, 1, 1}, {0, 3, 1, 1},
                          {1, 3, 1, 1}, {2, 3, 1, 1}, {3, 3, 1, 1}};

// Indexed by button, not by layout value: row 5 is the 13-cell button, while layout value 5 is
// 4x4. The null pair makes the constructor skip setImages().
const char *const kImages[ZoDevicesPreviewUI::LayoutCount][2] = {
    {"layout1x1_normal.png", "layout1x1_pressed.png"},
    {"layout2x2_normal.png", "layout2x2_pressed.png"},
    {"layout3x3_normal.png", "layout3x3_pressed.png"},
    {"layout4x4_normal.png", "layout4x4_pressed.png"},
    {nullptr, nullptr},
    {"layout13_normal.png", "layout13_pressed.png"},
    {"layout6_normal.png", "layout6_pressed.png"},
};
const char *const kButtonNames[ZoDevicesPreviewUI::LayoutCount] = {
    "layout1x1Button", "layout2x2Button", "layout3x3Button", "layout4x4Button",
    "layout6x6Button", "layout13Button",  "layout6Button"};

// The button of each layout value.
const int kButtonOf[ZoDevicesPreviewUI::LayoutCount] = {
    ZoDevicesPreviewUI::Button1x1, ZoDevicesPreviewUI::Button2x2, ZoDevicesPreviewUI::Button3x3,
    ZoDevicesPreviewUI::Button6,   ZoDevicesPreviewUI::Button13,  ZoDevicesPreviewUI::Button4x4,
    ZoDevicesPreviewUI::Button6x6};

} // namespace

ZoDevicesPreviewUI::ZoDevicesPreviewUI(QWidget *parent) : ZoWidget(parent) {
    setObjectName(QStringLiteral("devicesPreviewUI"));
    setBackgroundColor(QColor(43, 43, 43, 255));
    setMouseTracking(true);
    for (int i = 0; i < LayoutCount; ++i) {
        buttons[i] = new ZoPushButton(this);
        buttons[i]->setObjectName(QLatin1String(kButtonNames[i]));
        if (kImages[i][0]) {
            const QString normal = QStringLiteral(":/resources/") + QLatin1String(kImages[i][0]);
            const QString selected = QStringLiteral(":/resources/") + QLatin1String(kImages[i][1]);
            buttons[i]->setImages(normal, normal, normal, selected, selected, selected);
        }
    }
    for (int i = 0; i < TileCount; ++i) {
        auto *tile = new ZoDevicePlayerView(this);
        tile->setObjectName(QStringLiteral("tile%1").arg(i));
        tiles.append(tile);
    }
    // Both pages are created after the tiles, so as later siblings they stack above them.
    infoView = new ZoYELMDeviceInfoView(this, nullptr);
    infoView->hide();
    sdcardView = new ZoSDCardPlaybackView(this);
    sdcardView->hide();
}

ZoDevicesPreviewUI::~ZoDevicesPreviewUI() {
    // The tiles are child widgets that the base destructor deletes after this body, so they can
    // still be stopped here.
    for (ZoDevicePlayerView *tile : tiles)
        tile->stop();
}

int ZoDevicesPreviewUI::cellsOf(int value) {
    return value >= 0 && value < LayoutCount ? kCells[value] : 0;
}

int ZoDevicesPreviewUI::smallestLayoutFor(int count) {
    // Starts from the largest layout, which is also the answer when count exceeds 36. For count 5
    // the loop moves to 3x3 (9 cells), then to Layout6 (6 cells), and nothing smaller fits.
    int best = Layout6x6;
    for (int v = 0; v < LayoutCount; ++v)
        if (kCells[v] >= count && kCells[v] < kCells[best])
            best = v;
    return best;
}

QRect ZoDevicesPreviewUI::cellRect(int value, int i, int x, int y, int w, int h) {
    if (value < 0 || value >= LayoutCount || i < 0 || i >= kCells[value] || i >= TileCount)
        return QRect();
    if (value == Layout1x1)
        return QRect(x, y, w, h);
    const int n = kGrid[value];
    // Integer division leaves spare pixels at the right and bottom: a width of 1000 in three
    // columns gives 333 each and one pixel unused. In a plain 3x3 grid, tile 5 lands in column 2,
    // row 1.
    const int cw = w / n;
    const int ch = h / n;
    Span s{i % n, i / n, 1, 1};
    if (value == Layout6)
        s = kSix[i];
    else if (value == Layout13)
        s = kThirteen[i];
    return QRect(x + s.col * cw, y + s.row * ch, s.cols * cw, s.rows * ch);
}

void ZoDevicesPreviewUI::selectButton(int button) {
    static const int selectable[] = {Button1x1, Button2x2, Button3x3, Button4x4, Button6, Button13};
    for (int b : selectable)
        buttons[b]->setSelected(b == button);
}

void ZoDevicesPreviewUI::setLayoutValue(int value) {
    _layoutValue = value;
    if (value >= 0 && value < LayoutCount)
        selectButton(kButtonOf[value]);
    layout(width(), height());
}

void ZoDevicesPreviewUI::setGroupTypeAndLayoutValue(int type, int value) {
    _groupType = type;
    setLayoutValue(value);
}

// Only stores the pointer; widgets move at the next layout(), and null brings the grid back.
void ZoDevicesPreviewUI::setFullscreenTile(ZoDevicePlayerView *tile) {
    _fullscreenTile = tile;
}

void ZoDevicesPreviewUI::resizeEvent(QResizeEvent *event) {
    ZoWidget::resizeEvent(event);
    layout(width(), height());
}

void ZoDevicesPreviewUI::layout(int w, int h) {
    // A fullscreen tile takes the whole area, and the early return leaves the pages and the layout
    // value untouched.
    if (_fullscreenTile) {
        for (ZoDevicePlayerView *tile : tiles)
            if (tile != _fullscreenTile)
                tile->setGeometry(0, 0, 0, 0);
        for (ZoPushButton *button : buttons)
            button->setGeometry(0, 0, 0, 0);
        _fullscreenTile->setGeometry(0, 0, w, h);
        _fullscreenTile->updateLayout();
        return;
    }
    // Any group type but 1 is forced to a single view, which replaces the layout value set before.
    if (_groupType != 1) {
        _layoutValue = Layout1x1;
        for (ZoPushButton *button : buttons)
            button->setGeometry(0, 0, 0, 0);
        layoutTiles(0, 0, w, h);
    } else {
        layoutTiles(0, ButtonBarHeight, w, h - ButtonBarHeight);
        buttons[Button1x1]->setGeometry(0, 0, 0, 0);
        const int order[] = {Button2x2, Button6, Button3x3, Button13, Button4x4, Button6x6};
        // Buttons run from the right edge leftwards in steps of 65: at width 800 the 2x2 button is
        // at 735, the 6-cell one at 670.
        int x = w - 65;
        for (int b : order) {
            buttons[b]->setGeometry(x, 5, 50, 50);
            x -= 65;
        }
    }
    // A page gets an area only if it is already visible, so it has to be shown before layout()
    // runs.
    for (QWidget *page : {static_cast<QWidget *>(infoView), static_cast<QWidget *>(sdcardView)}) {
        if (page->isVisible())
            page->setGeometry(0, 0, w, h);
        else
            page->setGeometry(0, 0, 0, 0);
    }
}

void ZoDevicesPreviewUI::layoutTiles(int x, int y, int w, int h) {
    const bool large = _groupType == 0 || _layoutValue == Layout1x1;
    if (large)
        _cellCount = 1;
    for (ZoDevicePlayerView *tile : tiles)
        tile->setMode(large ? 1 : 0);
    if (_layoutValue < 0 || _layoutValue >= LayoutCount)
        return;
    const int cells = kCells[_layoutValue];
    // Bounded by both counts: the 6x6 layout has 36 cells, but only 16 tiles exist to fill them.
    for (int i = 0; i < TileCount && i < cells; ++i)
        tiles[i]->setGeometry(cellRect(_layoutValue, i, x, y, w, h));
    if (_layoutValue == Layout1x1)
        tiles[0]->updateLayout();
    _cellCount = cells;
}
