/*
 * Builds the panel of one player tile and places its parts by hand, without Qt layouts. A resize,
 * a mode change or a change of the pan-and-tilt button ends in updateLayout, which picks the large
 * or the compact arrangement and writes the choice back to _mode. The name, status and speed
 * setters change a text and then move just the labels that depend on it, starting from the
 * positions the last layout left. Most widgets an arrangement has no room for shrink to zero size
 * instead of being hidden. A one-second timer drives the clock.
 */
#include "zodeviceplayerviewui.h"

#include "zoclicker.h"
#include "zodevicerecordview.h"
#include "zolanguage.h"
#include "zoloadingview.h"
#include "zopushbutton.h"
#include "zovideoview.h"
#include "zowidget.h"
#include "zowidgetutils.h"
#include "zoyelmdeviceptzview.h"

#include <QDebug>
#include <QLabel>
#include <QPushButton>
#include <QTime>
#include <QTimer>

namespace {

QString tr_(const char *key) {
    return ZoLanguage::translate(QLatin1String(key));
}

QString res(const char *name) {
    return QStringLiteral(":/resources/") + QLatin1String(name);
}

void images(QPushButton *button, const char *normal, const char *pressed, const char *hover) {
    ZoWidgetUtils::setButtonImages(button, res(normal), res(pressed), res(hover));
}

// The last pixel column inside the widget, counted as QRect::right() does: x 10 and width 90 give
// 99. A following widget placed at this value + 15 therefore leaves 14 free pixels between the
// two.
int rightEdge(const QWidget *w) {
    return w->x() + w->width() - 1;
}

const char *const kWhiteLabel = "QLabel{color:rgb(255, 255, 255);}";

} // namespace

// Members are initialised in the order the header declares them, not in the order written here.
// topBar and bottomBar must stay declared ahead of the labels and buttons that take them as
// parent, or those would receive an uninitialised pointer. Creation order is also stacking order:
// videoView comes first, so the speed label, pad, animation and recording bar lie over the
// picture.
ZoDevicePlayerViewUI::ZoDevicePlayerViewUI(QWidget *parent)
    : QWidget(parent), videoView(new ZoVideoView(this)), topBar(new ZoWidget(this)),
      bottomBar(new ZoWidget(this)), speedLabel(new QLabel(this)), nameLabel(new QLabel(topBar)),
      statusLabel(new QLabel(topBar)), topSeparator(new ZoWidget(topBar)),
      clockLabel(new QLabel(topBar)), sdcardButton(new QPushButton(topBar)),
      closeButton(new QPushButton(topBar)), playButton(new ZoPushButton(bottomBar)),
      recordButton(new ZoPushButton(bottomBar)), captureButton(new QPushButton(bottomBar)),
      ptzButton(new ZoPushButton(bottomBar)), bottomSeparator(new ZoWidget(bottomBar)),
      hdButton(new QPushButton(bottomBar)), volumeButton(new ZoPushButton(bottomBar)),
      settingsButton(new QPushButton(bottomBar)), fullscreenButton(new ZoPushButton(bottomBar)),
      ptzPad(new ZoYELMDevicePTZView(this, nullptr)), loadingView(new ZoLoadingView(this)),
      clicker(new ZoClicker(this)), recordBar(new ZoDeviceRecordView(this)),
      clockTimer(new QTimer(this)) {
    setAttribute(Qt::WA_MouseTracking);
    setMouseTracking(true);
    // recordBar is absent from this table because it sets its own object name in its constructor.
    const struct {
        QObject *object;
        const char *name;
    } names[] = {{videoView, "videoView"},
                 {topBar, "topBar"},
                 {bottomBar, "bottomBar"},
                 {speedLabel, "speedLabel"},
                 {nameLabel, "nameLabel"},
                 {statusLabel, "statusLabel"},
                 {topSeparator, "topSeparator"},
                 {clockLabel, "clockLabel"},
                 {sdcardButton, "sdcardButton"},
                 {closeButton, "closeButton"},
                 {playButton, "playButton"},
                 {recordButton, "recordButton"},
                 {captureButton, "captureButton"},
                 {ptzButton, "ptzButton"},
                 {bottomSeparator, "bottomSeparator"},
                 {hdButton, "hdButton"},
                 {volumeButton, "volumeButton"},
                 {settingsButton, "settingsButton"},
                 {fullscreenButton, "fullscreenButton"},
                 {loadingView, "loadingView"},
                 {clockTimer, "clockTimer"}};
    for (const auto &n : names)
        n.object->setObjectName(QLatin1String(n.name));

    topBar->setBackgroundColor(0x393736, 255);
    bottomBar->setBackgroundColor(0x393736, 255);
    speedLabel->setStyleSheet(QStringLiteral(
        "QLabel{background-color:rgba(0, 0, 0, 64);border-radius:10px;color:#ffffff;};"));
    speedLabel->setAlignment(Qt::AlignCenter);
    speedLabel->setFont(ZoWidgetUtils::font(13));
    nameLabel->setStyleSheet(QLatin1String(kWhiteLabel));
    ZoWidgetUtils::setFont(nameLabel, 15);
    statusLabel->setStyleSheet(
        QStringLiteral("QLabel{color:#ffffff;background:#00a7f9;border-radius:5px;};"));
    statusLabel->setAlignment(Qt::AlignCenter);
    ZoWidgetUtils::setFont(statusLabel, 14);
    topSeparator->setBackgroundColor(0xFFFFFF, 255);
    clockLabel->setStyleSheet(QLatin1String(kWhiteLabel));
    clockLabel->setAlignment(Qt::AlignCenter);
    ZoWidgetUtils::setFont(clockLabel, 14);

    images(sdcardButton, "sd_normal.png", "sd_press.png", "sd_hover.png");
    ZoWidgetUtils::setToolTip(sdcardButton, tr_("sdcard"));
    images(closeButton, "shutdown_normal.png", "shutdown_press.png", "shutdown_hover.png");
    ZoWidgetUtils::setToolTip(closeButton, tr_("close"));
    playButton->setImages(res("play_normal.png"), res("play_normal.png"), res("play_hover.png"),
                          res("suspend_normal.png"), res("suspend_normal.png"),
                          res("suspend_hover.png"));
    recordButton->setImages(res("video_normal.png"), res("video_press.png"),
                            res("video_hover.png"));
    ZoWidgetUtils::setToolTip(recordButton, tr_("record_video"));
    images(captureButton, "capture_normal.png", "capture_press.png", "capture_hover.png");
    ZoWidgetUtils::setToolTip(captureButton, tr_("screenshot"));
    ptzButton->setImages(res("platform_normal.png"), res("platform_press.png"),
                         res("platform_hover.png"), res("platform_press.png"),
                         res("platform_normal.png"), res("platform_normal.png"));
    ZoWidgetUtils::setToolTip(ptzButton, tr_("platform"));
    bottomSeparator->setBackgroundColor(0xFFFFFF, 255);
    images(hdButton, "hd_normal.png", "hd_normal.png", "hd_normal.png");
    volumeButton->setImages(res("voice_normal.png"), res("voice_normal.png"),
                            res("voice_hover.png"), res("voiceoff_normal.png"),
                            res("voiceoff_normal.png"), res("voiceoff_hover.png"));
    ZoWidgetUtils::setToolTip(volumeButton, tr_("sound"));
    images(settingsButton, "setting_normal.png", "setting_normal.png", "setting_hover.png");
    ZoWidgetUtils::setToolTip(settingsButton, tr_("settings"));
    fullscreenButton->setImages(res("fullscreen_normal.png"), res("fullscreen_press.png"),
                                res("fullscreen_hover.png"), res("cancel_fullscreen_normal.png"),
                                res("cancel_fullscreen_press.png"),
                                res("cancel_fullscreen_hover.png"));
    ZoWidgetUtils::setToolTip(fullscreenButton, tr_("maximized"));

    recordBar->hide();
    ptzPad->hide();
    loadingView->stop();
    // The pan-and-tilt button shows only once the camera says it can turn.
    ptzButton->hide();

    // Filled once by hand, since the first tick comes a second later and leaves the label alone
    // while the layout is compact.
    clockLabel->setText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
    connect(clockTimer, &QTimer::timeout, this, &ZoDevicePlayerViewUI::_invokeDateTimeTimer);
    clockTimer->start(1000);
}

ZoDevicePlayerViewUI::~ZoDevicePlayerViewUI() {
    clockLabel->clear();
    clockTimer->stop();
}

// True for mode 1 or while the full-screen button is selected, so a compact tile turns large at
// the next layout after its button is selected, without a call to setMode.
bool ZoDevicePlayerViewUI::isLarge() const {
    return _mode == 1 || fullscreenButton->isSelected();
}

// Mode 0 takes effect only if the full-screen button is no longer selected; otherwise updateLayout
// finds the tile large and puts _mode back to 1. Clear the button first when returning a tile to
// its cell.
void ZoDevicePlayerViewUI::setMode(int mode) {
    _mode = mode;
    updateLayout();
}

void ZoDevicePlayerViewUI::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    updateLayout();
}

// Storing the result makes the large state stick: once _mode is 1, isLarge stays true even after
// the full-screen button is cleared, until setMode(0) is called. fitName, fitStatus and the clock
// slot rely on this state matching the geometry on show.
void ZoDevicePlayerViewUI::updateLayout() {
    const int w = width();
    const int h = height();
    if (isLarge()) {
        _mode = 1;
        layoutLarge(w, h);
    } else {
        _mode = 0;
        layoutCompact(w, h);
    }
}

// Centres a 100 by 100 square while the animation runs, so a 400 by 300 panel puts it at (150,
// 100). At rest it gets zero size and covers none of the picture.
void ZoDevicePlayerViewUI::placeLoading(int w, int h) {
    if (loadingView->isLoading())
        loadingView->setGeometry((w - 100) / 2, (h - 100) / 2, 100, 100);
    else
        loadingView->setGeometry(0, 0, 0, 0);
}

// The arrangement for a cell of the grid: thin bars with the name, the status and four buttons.
// The picture takes the height between the bars.
void ZoDevicePlayerViewUI::layoutCompact(int w, int h) {
    // b is 1 for tiles wider than 450 pixels. A width of 451 gives bars of 30 pixels, 450 gives
    // 25, and the 2 + 3 * b below keeps the 20-pixel separator and badge in the middle: y is 5 in
    // the taller bar and 2 in the lower one.
    const int b = w > 450 ? 1 : 0;
    const int bar = 25 + 5 * b;
    topBar->setGeometry(0, 0, w, bar);
    bottomBar->setGeometry(0, h - bar, w, bar);
    videoView->setGeometry(0, bar, w, h - 2 * bar);
    speedLabel->setGeometry(w - 85, h - bar - 35, 80, 30);
    nameLabel->setGeometry(10, 0, nameLabel->width(), bar);
    topSeparator->setGeometry(rightEdge(nameLabel) + 18, 2 + 3 * b, 1, 20);
    statusLabel->setGeometry(rightEdge(topSeparator) + 18, 2 + 3 * b, statusLabel->width(), 20);
    playButton->setGeometry(10, 3, 20, 20);
    volumeButton->setGeometry(w - 85, 3, 20, 20);
    settingsButton->setGeometry(w - 60, 3, 20, 20);
    fullscreenButton->setGeometry(w - 30, 3, 20, 20);
    // Even when the bar is out of sight its y is kept up to date, because showRecordBar and
    // hideRecordBar take y from the widget and know nothing of the bar height.
    if (recordBar->isVisible())
        recordBar->setGeometry((w - 500) / 2, bar + 2, 500, 60);
    else
        recordBar->setGeometry(0, bar + 2, 0, 0);
    placeLoading(w, h);
    // These lose their size but not their shown state, so layoutLarge brings them back just by
    // giving them a rectangle.
    for (QWidget *hidden :
         {static_cast<QWidget *>(clockLabel), static_cast<QWidget *>(sdcardButton),
          static_cast<QWidget *>(closeButton), static_cast<QWidget *>(recordButton),
          static_cast<QWidget *>(captureButton), static_cast<QWidget *>(ptzButton),
          static_cast<QWidget *>(hdButton), static_cast<QWidget *>(bottomSeparator)})
        hidden->setGeometry(0, 0, 0, 0);
    // The pad is really hidden, unlike the buttons above, and layoutLarge does not show it again:
    // after a return to the large layout it takes a new showPtzPad.
    ptzPad->setGeometry(0, 0, 0, 0);
    ptzPad->hide();
    clicker->clearWidget();
}

// The arrangement for one camera or a full-screen tile. The top bar is laid out from the left,
// with each label starting from the right edge of the one before, so a longer name pushes the
// clock and the status along.
void ZoDevicePlayerViewUI::layoutLarge(int w, int h) {
    topBar->setGeometry(0, 0, w, 60);
    bottomBar->setGeometry(0, h - 60, w, 60);
    videoView->setGeometry(0, 60, w, h - 120);
    speedLabel->setGeometry(w - 85, h - 95, 80, 30);
    nameLabel->setGeometry(37, 15, nameLabel->width(), 30);
    topSeparator->setGeometry(rightEdge(nameLabel) + 20, 19, 1, 22);
    clockLabel->setGeometry(rightEdge(topSeparator) + 20, 17, 70, 25);
    statusLabel->setGeometry(rightEdge(clockLabel) + 15, 19, statusLabel->width(), 22);
    closeButton->setGeometry(w - 50, 17, 25, 25);
    sdcardButton->setGeometry(w - 90, 17, 25, 25);
    playButton->setGeometry(30, 17, 25, 25);
    // isVisible reads false while the tile itself is hidden, so the
    // button's own state decides.
    const bool ptz = _ptzButtonShown;
    // The row starts 40 pixels further left when the pan-and-tilt button takes part, which is
    // about one step of 25 + 14 pixels, so its right end hardly moves. For w = 1000 the x values
    // are 700, 739, 778 for record, capture and pan-and-tilt, then 817 for the separator and 832,
    // 871, 910, 949 for the rest. Without it record starts at 740 and the last button at 950.
    recordButton->setGeometry(ptz ? w - 300 : w - 260, 17, 25, 25);
    captureButton->setGeometry(rightEdge(recordButton) + 15, 17, 25, 25);
    int edge = rightEdge(captureButton);
    if (ptz) {
        ptzButton->setGeometry(edge + 15, 17, 25, 25);
        edge = rightEdge(ptzButton);
    }
    bottomSeparator->setGeometry(edge + 15, 17, 1, 25);
    edge = rightEdge(bottomSeparator);
    // The order of this list is the order on screen, as each button is placed from the edge of the
    // one before it.
    for (QWidget *button :
         {static_cast<QWidget *>(hdButton), static_cast<QWidget *>(volumeButton),
          static_cast<QWidget *>(settingsButton), static_cast<QWidget *>(fullscreenButton)}) {
        button->setGeometry(edge + 15, 17, 25, 25);
        edge = rightEdge(button);
    }
    if (recordBar->isVisible())
        recordBar->setGeometry((w - 500) / 2, 62, 500, 60);
    else
        recordBar->setGeometry(0, 62, 0, 0);
    // The pad ends at h - 80, 20 pixels above the bottom bar.
    ptzPad->setGeometry(50, h - 260, 180, 180);
    placeLoading(w, h);
    // The clicker is tied to the picture in the large layout alone; layoutCompact releases it
    // again.
    clicker->setWidget(videoView);
}

// Repeats the top-bar part of the current layout after the name has changed, because no resize
// event follows a new text. Spacing changed here must be changed in layoutCompact and layoutLarge
// too, or the labels jump at the next resize.
void ZoDevicePlayerViewUI::fitName() {
    const int bar = topBar->height();
    if (_mode == 1) {
        nameLabel->move(37, nameLabel->y());
        topSeparator->setGeometry(rightEdge(nameLabel) + 20, (bar - 22) / 2, 1, 22);
        clockLabel->move(rightEdge(topSeparator) + 20, clockLabel->y());
        statusLabel->move(rightEdge(clockLabel) + 15, statusLabel->y());
    } else {
        // A cell has little room, so the width that setName has just fitted to the text is
        // replaced by a fixed 90 pixels and a longer name is cut off. The separator then starts at
        // 99 + 18 = 117.
        nameLabel->setGeometry(10, nameLabel->y(), 90, nameLabel->height());
        topSeparator->setGeometry(rightEdge(nameLabel) + 18, (bar - 20) / 2, 1, 20);
        statusLabel->move(rightEdge(topSeparator) + 18, statusLabel->y());
        clockLabel->move(rightEdge(statusLabel) + 5, clockLabel->y());
    }
}

void ZoDevicePlayerViewUI::setName(const QString &name) {
    nameLabel->setText(name);
    nameLabel->adjustSize();
    fitName();
}

// Sizes the status badge to its text and puts it in line again. The clock stands before the badge
// in the large layout and after it in the compact one, hence the different order of the two steps.
void ZoDevicePlayerViewUI::fitStatus() {
    const int bar = topBar->height();
    const int textWidth = statusLabel->fontMetrics().horizontalAdvance(statusLabel->text());
    // Ten pixels of padding on either side, with 40 as the smallest width: a text of 12 pixels
    // gives 40, one of 60 gives 80.
    const int badge = textWidth < 20 ? 40 : textWidth + 20;
    if (_mode == 1) {
        clockLabel->move(rightEdge(topSeparator) + 20, clockLabel->y());
        statusLabel->setGeometry(rightEdge(clockLabel) + 20, (bar - 22) / 2, badge, 22);
    } else {
        statusLabel->setGeometry(rightEdge(topSeparator) + 18, (bar - 20) / 2, badge, 20);
        clockLabel->move(rightEdge(statusLabel) + 18, clockLabel->y());
    }
}

void ZoDevicePlayerViewUI::setStatus(const QString &status) {
    statusLabel->setText(status);
    statusLabel->adjustSize();
    fitStatus();
}

// The button's selected state stands for "not playing", the reverse of the argument. The tooltip
// names what a click will do, not the present state.
void ZoDevicePlayerViewUI::setPlaying(bool playing) {
    playButton->setSelected(!playing);
    ZoWidgetUtils::setToolTip(playButton, tr_(playing ? "pause" : "play"));
}

// Chooses the icon from two inputs: the top two bits of the version word's second byte select a
// table, and the quality value selects the icon within it. The same quality can therefore mean
// different icons on different cameras.
QString ZoDevicePlayerViewUI::qualityImage(int quality, int version) {
    // For version 0x4000 flags is 0x40 and m is 1, so quality 2 shows the HD icon and quality 3
    // the VGA one. The mask keeps flags within 0 to 255, and so m within 0 to 3, even for a
    // negative version.
    const int flags = (version >> 8) & 0xFF;
    const int m = flags >> 6;
    qDebug("quality = %d, flags = %X", quality, flags);
    qDebug("quality = %d, flags = %X", quality, m);
    const char *name = "vga_normal.png";
    switch (m) {
    case 0:
        name = quality > 2 ? "hd_normal.png" : "fhd_normal.png";
        break;
    case 1:
        name = quality > 2 ? "vga_normal.png" : "hd_normal.png";
        break;
    case 2:
        name = quality > 2 ? "vga_normal.png" : "fhd_normal.png";
        break;
    // Reached for m = 3 alone. Here the values are matched singly instead of against a limit of 2:
    // 1 is FHD, 4 is HD, and the others, 2 and 3 among them, are VGA.
    default:
        name = quality == 1 ? "fhd_normal.png" : quality == 4 ? "hd_normal.png" : "vga_normal.png";
        break;
    }
    return res(name);
}

void ZoDevicePlayerViewUI::updateResolution(int quality, int version) {
    const QString image = qualityImage(quality, version);
    ZoWidgetUtils::setButtonImages(hdButton, image, image, image);
}

// Keeps the label in the lower right corner of the picture itself, which may be smaller than its
// view. A layout pass moves it back to the corner of the view until the next call.
void ZoDevicePlayerViewUI::setSpeedText(const QString &text) {
    double sx = 1.0, sy = 1.0;
    videoView->getDisplayScale(&sx, &sy);
    const QRect v = videoView->geometry();
    // The picture is centred, so its right edge lies half its scaled width from the middle. In a
    // view 400 wide at x 0, a scale of 1 gives 400 and puts the label at 315, as the layouts do; a
    // scale of 0.5 gives 300 and 215.
    const int x = int(v.x() + v.width() * (0.5 + 0.5 * sx));
    const int y = int(v.y() + v.height() * (0.5 + 0.5 * sy));
    speedLabel->setText(text);
    speedLabel->setGeometry(x - 85, y - 35, 80, 30);
}

// Uses the same rectangle as placeLoading, which keeps the animation centred when the panel is
// resized later.
void ZoDevicePlayerViewUI::showLoading() {
    loadingView->start(this, QRect((width() - 100) / 2, (height() - 100) / 2, 100, 100));
}

// Shown before it asks for focus, since a hidden widget cannot hold the keyboard. hidePtzPad takes
// the focus policy away again, so a click or the Tab key cannot bring focus back to the pad.
void ZoDevicePlayerViewUI::showPtzPad() {
    ptzButton->setSelected(true);
    ptzPad->show();
    ptzPad->setFocusPolicy(Qt::StrongFocus);
    ptzPad->setFocus(Qt::OtherFocusReason);
}

void ZoDevicePlayerViewUI::hidePtzPad() {
    ptzButton->setSelected(false);
    ptzPad->hide();
    ptzPad->setFocusPolicy(Qt::NoFocus);
    ptzPad->clearFocus();
}

// The flag must be set before updateLayout, because layoutLarge goes by it to make room in the
// button row. hidePtzButton closes the gap in the same way.
void ZoDevicePlayerViewUI::showPtzButton() {
    _ptzButtonShown = true;
    ptzButton->show();
    updateLayout();
}

void ZoDevicePlayerViewUI::hidePtzButton() {
    _ptzButtonShown = false;
    ptzButton->hide();
    updateLayout();
}

// The time is reset before the bar appears, so the length of the previous recording does not flash
// up. x is centred here, while y is the one the last layout stored.
void ZoDevicePlayerViewUI::showRecordBar() {
    recordBar->setTime(0);
    recordBar->show();
    recordBar->setGeometry((width() - 500) / 2, recordBar->y(), 500, 60);
}

void ZoDevicePlayerViewUI::hideRecordBar() {
    recordBar->hide();
    recordBar->setGeometry(0, recordBar->y(), 0, 0);
}

// Ticks in both layouts but writes only in the large one. After a change to large the clock may
// show an old time for up to a second.
void ZoDevicePlayerViewUI::_invokeDateTimeTimer() {
    if (isLarge())
        clockLabel->setText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
}
