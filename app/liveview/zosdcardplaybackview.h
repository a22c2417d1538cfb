#ifndef ZOSDCARDPLAYBACKVIEW_H
#define ZOSDCARDPLAYBACKVIEW_H

#include "zotimelinemark.h"

#include <QDate>
#include <QDateTime>
#include <QPointer>
#include <QVector>
#include <QWidget>

#include <atomic>
#include <mutex>

class QLabel;
class QPushButton;
class QTimer;
class ZoCalendarDialog;
class ZoClicker;
class ZoDevice;
class ZoLoadingView;
class ZoNoSdcardView;
class ZoPushButton;
class ZoToast;
class ZoVideoTimeLineView;
class ZoVideoView;
class ZoWidget;
class ZoYELMDevice;
class ZoYELMPlayer;
class ZoYELMResponse;

// The page that plays back a camera's SD-card recordings: asks whether a
// card is there, lists the recorded minutes of two months, shows them on
// the time line and in a calendar, and plays one minute after the other.
//
// Replies and player events arrive on other threads and reach the GUI
// thread through the page's own queued signals. Each carries the generation
// it was raised in: a new camera, a release (setDevice(nullptr)) or a new
// mark starts a new one, and the slots drop what belongs to an older one.
class ZoSDCardPlaybackView : public QWidget {
    Q_OBJECT
public:
    explicit ZoSDCardPlaybackView(QWidget *parent = nullptr);
    ~ZoSDCardPlaybackView() override;

    // Opens the page for a P2P camera; null (or another kind) releases the
    // camera: player stopped, clock stopped, listener removed.
    void setDevice(ZoDevice *device);
    void stop();
    bool isFullscreen() const;
    void exitFullscreen();

    // For tests and the screenshots.
    ZoYELMDevice *device() const { return _device; }
    QVector<ZoTimeLineMark> marks();
    int currentIndex() const { return _currentIndex; }
    QDateTime requestDateTime() const { return _requestDateTime; }
    int totalSize() const { return _totalSize.load(); }
    ZoYELMPlayer *player() const { return _player; }
    ZoVideoView *videoView() const { return _videoView; }
    QLabel *backgroundLabel() const { return _backgroundLabel; }
    QLabel *nameLabel() const { return _nameLabel; }
    QLabel *clockLabel() const { return _clockLabel; }
    QLabel *stateLabel() const { return _stateLabel; }
    QPushButton *calendarButton() const { return _calendarButton; }
    QPushButton *liveButton() const { return _liveButton; }
    QPushButton *captureButton() const { return _captureButton; }
    ZoPushButton *soundButton() const { return _soundButton; }
    ZoPushButton *fullButton() const { return _fullButton; }
    ZoVideoTimeLineView *timeLineView() const { return _timeLineView; }
    ZoLoadingView *loadingView() const { return _loadingView; }
    ZoToast *toast() const { return _toast; }
    ZoNoSdcardView *noSdcardView() const { return _noSdcardView; }
    ZoCalendarDialog *calendarDialog() const;
    QTimer *dateTimeTimer() const { return _dateTimeTimer; }

signals:
    void clickBackButton();
    void requestFullscreen(bool fullscreen);

    void updateMarksSignal(quint64 generation);
    void updateSDCardSignal(quint64 generation);
    void hideLoadingViewSignal(quint64 generation);
    void updateTimeLineViewSignal(quint64 generation, double time);
    void playNextSignal(quint64 generation);
    void playFailedSignal(quint64 generation);
    void updateVideoInfo(QVector<ZoTimeLineMark> marks);

private slots:
    void _doUpdateMarks(quint64 generation);
    void _doUpdateSDCard(quint64 generation);
    void _doHideLoadingView(quint64 generation);
    void _doUpdateTimeLineView(quint64 generation, double time);
    void _doPlayNext(quint64 generation);
    void _doPlayFailed(quint64 generation);
    void _onUpdateVideoInfo(QVector<ZoTimeLineMark> marks);

    void _onClickBackButton(bool click);
    void _onClickCalendarButton(bool click);
    void _onClickCalendar(QDate date);
    void _onSelectedVideoTime(int time);
    void _onClickPlay(bool play);
    void _onClickPrev();
    void _onClickNext();
    void _onClickCapture(bool checked);
    void _onClickVolume(bool checked);
    void _onClickFull(bool checked);
    void _invokeDateTimeTimer();
    void _onDoubleClickVideoView();
    int _findDateTimeIndex(QDateTime dateTime);
    int _findDateIndex(QDate date);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    static void onResponse(void *context, ZoYELMResponse *response);
    static void onPlayerEvent(void *user, int event, double a, double b);
    void handleResponse(ZoYELMResponse *response);
    void handlePlayerEvent(int event, double a);
    void releaseDevice();
    void requestFiles(const QDateTime &dateTime);
    void play(int index);
    void stopPlayer();
    void layoutTopBar();
    void startLoading(bool square);
    void stopLoading();
    void showToast(const QString &key);
    bool mainWindowFullscreen() const;
    void setFullButton(bool selected);
    bool current(quint64 generation, const std::atomic<quint64> &counter) const {
        return generation == counter.load();
    }

    ZoVideoView *_videoView;
    QLabel *_backgroundLabel;
    ZoWidget *_topBar;
    QLabel *_nameLabel;
    ZoWidget *_separator1;
    QLabel *_clockLabel;
    QPushButton *_calendarButton;
    QLabel *_stateLabel;
    QPushButton *_liveButton;
    ZoWidget *_bottomBar;
    ZoVideoTimeLineView *_timeLineView;
    QPushButton *_captureButton;
    ZoWidget *_separator2;
    ZoPushButton *_soundButton;
    ZoPushButton *_fullButton;
    ZoLoadingView *_loadingView;
    ZoToast *_toast;
    ZoClicker *_clicker;
    ZoNoSdcardView *_noSdcardView = nullptr;
    QPointer<ZoCalendarDialog> _calendarDialog;
    QTimer *_dateTimeTimer = nullptr;

    // Guards _marks only while it is copied or swapped (a copy of a QVector
    // shares its data): never across a player stop, a dialog or an emit.
    std::mutex _marksMutex;
    QVector<ZoTimeLineMark> _marks;
    int _currentIndex = 0;
    ZoYELMDevice *_device = nullptr;
    ZoYELMPlayer *_player;
    QDateTime _requestDateTime;
    std::atomic<int> _totalSize{0};
    // Monotonic milliseconds of the last accepted play; -1 before the first.
    qint64 _lastPlayTime = -1;
    // The range of the last list request, seconds since 1970.
    std::atomic<qint64> _rangeStart{0};
    std::atomic<qint64> _rangeEnd{0};
    // Changes with every camera and release (replies) and with every stop
    // of the player (player events).
    std::atomic<quint64> _deviceGeneration{0};
    std::atomic<quint64> _playGeneration{0};
    bool _loadingSquare = false;
    bool _calendarOpen = false;
};

#endif
