/*
 * Places a time ruler between the transport buttons and the zoom buttons and turns clicks and
 * drags into signals for the owner. Times are int seconds since the epoch. The ruler holds the
 * value, maximum, marks and zoom, so most setters pass straight through to it, and the zoom level
 * is worked out from the ruler's tick length instead of being stored here. When a drag ends, the
 * time is moved onto a recording where one can be found and is then sent out through selectedTime.
 * Zoom changes go through setLevel, which also saves them for the next start.
 */
#include "zovideotimelineview.h"

#include "zoconfigure.h"
#include "zopushbutton.h"
#include "zotimelineview.h"
#include "zowidgetutils.h"

#include <QDateTime>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include <algorithm>

namespace {
// Must stay in ascending order, because level() searches from the coarsest entry down.
const int kSecondsPerLabel[ZoVideoTimeLineView::levelCount] = {60, 600, 3600, 21600, 86400};
}

const char *const ZoVideoTimeLineView::levelKey = "ZoVideoTimeLineViewLevel";

int ZoVideoTimeLineView::secondsPerLabel(int level) {
    return kSecondsPerLabel[std::clamp(level, 0, levelCount - 1)];
}

ZoVideoTimeLineView::ZoVideoTimeLineView(QWidget *parent)
    : QWidget(parent), _timeLineView(new ZoTimeLineView(this)), _prevButton(new QPushButton(this)),
      _nextButton(new QPushButton(this)), _playButton(new ZoPushButton(this)),
      _increaseButton(new QPushButton(this)), _reduceButton(new QPushButton(this)) {
    const int now = int(QDateTime::currentSecsSinceEpoch());
    // The maximum goes first so that the current time is within range when it becomes the value.
    _timeLineView->setMaximum(now);
    _timeLineView->setValue(now);
    {
        ZoConfigure conf;
        // setLevel clamps the stored number and saves the result, so a stored 9 becomes 4 both on
        // the ruler and in the settings.
        setLevel(conf.intValue(levelKey, 0));
    }

    ZoWidgetUtils::setButtonImages(_prevButton, ":/resources/prev.png", QString(),
                                   ":/resources/prev.png");
    ZoWidgetUtils::setButtonImages(_nextButton, ":/resources/next.png", QString(),
                                   ":/resources/next.png");
    _playButton->setImages(":/resources/play.png", ":/resources/play.png",
                           ":/resources/play_over.png", ":/resources/pause.png",
                           ":/resources/pause.png", ":/resources/pause_over.png");
    ZoWidgetUtils::setButtonImages(_increaseButton, ":/resources/increase.png",
                                   ":/resources/increase_over.png", QString());
    ZoWidgetUtils::setButtonImages(_reduceButton, ":/resources/reduce.png",
                                   ":/resources/reduce_over.png", QString());

    connect(_prevButton, &QPushButton::clicked, this, &ZoVideoTimeLineView::_onClickPrevButton);
    connect(_playButton, &QPushButton::clicked, this, &ZoVideoTimeLineView::_onClickPlayButton);
    connect(_nextButton, &QPushButton::clicked, this, &ZoVideoTimeLineView::_onClickNextButton);
    connect(_increaseButton, &QPushButton::clicked, this,
            &ZoVideoTimeLineView::_onClickIncreaseButton);
    connect(_reduceButton, &QPushButton::clicked, this, &ZoVideoTimeLineView::_onClickReduceButton);
    connect(_timeLineView, &ZoTimeLineView::valueChangeEnded, this,
            &ZoVideoTimeLineView::_onTimeLineViewValueChangeEnded);
}

void ZoVideoTimeLineView::setValue(int value) {
    _timeLineView->setValue(value);
}

void ZoVideoTimeLineView::setMaximum(int maximum) {
    _timeLineView->setMaximum(maximum);
}

const QVector<ZoTimeLineMark> &ZoVideoTimeLineView::marks() const {
    return _timeLineView->marks();
}

void ZoVideoTimeLineView::setMarks(const QVector<ZoTimeLineMark> &marks) {
    _timeLineView->setMarks(marks);
}

bool ZoVideoTimeLineView::isPressed() const {
    return _timeLineView->isPressed();
}

void ZoVideoTimeLineView::setPlaying(bool playing) {
    _playButton->setSelected(playing);
}

// Finds the coarsest level whose tick is no longer than the ruler's current one. With 6 ticks per
// label and 600 seconds per tick, levels 4 and 3 need 14400 and 3600 and fail, while level 2 needs
// 600 and is returned. A tick shorter than every level's gives 0.
int ZoVideoTimeLineView::level() const {
    const int s = _timeLineView->secondsPerTick();
    const int k = _timeLineView->ticksPerLabel();
    if (kSecondsPerLabel[4] / k <= s)
        return 4;
    for (int l = 3; l >= 0; --l)
        if (kSecondsPerLabel[l] / k <= s)
            return l;
    return 0;
}

void ZoVideoTimeLineView::setLevel(int level) {
    level = std::clamp(level, 0, levelCount - 1);
    // level() repeats this same integer division, so a level set here is read back unchanged even
    // when the division has a remainder.
    _timeLineView->setSecondsPerTick(kSecondsPerLabel[level] / _timeLineView->ticksPerLabel());
    ZoConfigure conf;
    conf.setInt(levelKey, level);
}

int ZoVideoTimeLineView::snapTime(int t) const {
    const QVector<ZoTimeLineMark> &m = _timeLineView->marks();
    if (m.isEmpty())
        return -1;
    // Both ends of a mark count as inside: start 1000 with length 60 accepts 1000 to 1060. The sum
    // is made in 64 bits so that a late start plus a length cannot overflow int.
    for (const ZoTimeLineMark &mark : m)
        if (mark.start <= t && qint64(t) <= qint64(mark.start) + mark.length)
            return t;
    if (t <= m.first().start)
        return m.first().start;
    // Takes the first later start in list order, so the marks must be sorted by start for this to
    // be the nearest one.
    for (int i = 1; i < m.size(); ++i)
        if (m[i].start >= t)
            return m[i].start;
    return -1;
}

void ZoVideoTimeLineView::_onClickPlayButton(bool) {
    // The button flips before the signal, so clickPlay carries the state just asked for.
    _playButton->setSelected(!_playButton->isSelected());
    emit clickPlay(_playButton->isSelected());
}

void ZoVideoTimeLineView::_onClickPrevButton(bool) {
    emit clickPrev();
}

void ZoVideoTimeLineView::_onClickNextButton(bool) {
    emit clickNext();
}

void ZoVideoTimeLineView::_onClickIncreaseButton(bool) {
    // A lower level is a finer scale. At level 0 this asks for -1, which setLevel clamps back to
    // 0.
    setLevel(level() - 1);
}

void ZoVideoTimeLineView::_onClickReduceButton(bool) {
    setLevel(level() + 1);
}

void ZoVideoTimeLineView::_onTimeLineViewValueChangeEnded(int value) {
    const int s = snapTime(value);
    // The ruler jumps to the snapped time before it is announced. With nothing to snap to, the
    // released time is reported as it is.
    if (s >= 0) {
        _timeLineView->setValue(s);
        emit selectedTime(s);
    } else {
        emit selectedTime(value);
    }
}

void ZoVideoTimeLineView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    const int w = width(), h = height();
    // The ruler takes the width left between the button groups: at a width of 600 it spans 100 to
    // 520, with the zoom buttons at 540 and 570.
    _timeLineView->setGeometry(100, (h - 40) / 2, w - 180, 40);
    _prevButton->setGeometry(25, (h - 10) / 2, 12, 10);
    _playButton->setGeometry(44, (h - 25) / 2, 25, 25);
    _nextButton->setGeometry(76, (h - 10) / 2, 12, 10);
    _increaseButton->setGeometry(w - 60, (h - 15) / 2, 15, 15);
    _reduceButton->setGeometry(w - 30, (h - 15) / 2, 15, 15);
}

void ZoVideoTimeLineView::paintEvent(QPaintEvent *event) {
    const int w = width(), h = height();
    {
        QPainter painter(this);
        painter.setPen(Qt::NoPen);
        painter.fillRect(QRect(QPoint(0, 0), QPoint(w - 2, h - 2)), QColor(64, 55, 47));
        painter.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath band;
        band.moveTo(25, 5);
        // Angles run counterclockwise from three o'clock, so this half circle goes from the top
        // over the left side to the bottom. The second arc closes the right end from bottom to
        // top.
        band.arcTo(QRectF(5, 5, 40, 40), 90, 180);
        band.lineTo(w - 25, 45);
        band.arcTo(QRectF(w - 45, 5, 40, 40), 270, 180);
        band.lineTo(25, 5);
        painter.fillPath(band, QColor(87, 74, 68));
        painter.setRenderHint(QPainter::Antialiasing, false);
    }
    QWidget::paintEvent(event);
}
