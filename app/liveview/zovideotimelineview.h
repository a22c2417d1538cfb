#ifndef ZOVIDEOTIMELINEVIEW_H
#define ZOVIDEOTIMELINEVIEW_H

#include "zotimelinemark.h"

#include <QVector>
#include <QWidget>

class QPushButton;
class ZoPushButton;
class ZoTimeLineView;

// The control strip under the SD-card picture: the ruler with the recorded
// minutes, previous, play/pause and next, and five zoom levels from one
// minute to one day per label, kept in the settings file.
class ZoVideoTimeLineView : public QWidget {
    Q_OBJECT
public:
    explicit ZoVideoTimeLineView(QWidget *parent = nullptr);

    static const char *const levelKey;
    static constexpr int levelCount = 5;
    static int secondsPerLabel(int level);

    void setValue(int value);
    void setMaximum(int maximum);
    const QVector<ZoTimeLineMark> &marks() const;
    void setMarks(const QVector<ZoTimeLineMark> &marks);
    bool isPressed() const;
    void setPlaying(bool playing);
    int level() const;
    void setLevel(int level);
    // The time to report for a release at t: t inside a mark, else the start
    // of the next mark; -1 with no marks or none after t.
    int snapTime(int t) const;

    ZoTimeLineView *timeLineView() const { return _timeLineView; }
    QPushButton *prevButton() const { return _prevButton; }
    QPushButton *nextButton() const { return _nextButton; }
    ZoPushButton *playButton() const { return _playButton; }
    QPushButton *increaseButton() const { return _increaseButton; }
    QPushButton *reduceButton() const { return _reduceButton; }

signals:
    void selectedTime(int time);
    void clickPlay(bool play);
    void clickPrev();
    void clickNext();

private slots:
    void _onClickPlayButton(bool clicked);
    void _onClickPrevButton(bool clicked);
    void _onClickNextButton(bool clicked);
    void _onClickIncreaseButton(bool clicked);
    void _onClickReduceButton(bool clicked);
    void _onTimeLineViewValueChangeEnded(int value);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    ZoTimeLineView *_timeLineView;
    QPushButton *_prevButton;
    QPushButton *_nextButton;
    ZoPushButton *_playButton;
    QPushButton *_increaseButton;
    QPushButton *_reduceButton;
};

#endif
