/*
 * Plays recordings from a camera's SD card, with a timeline, a calendar and a few controls.
 * setDevice() asks for the device information; its reply leads to a list request, and the list
 * reply fills _marks, from which play() takes a recording by index. Replies and player events
 * arrive on other threads, so their handlers only store data and emit signals, and the slots do
 * the widget work on the GUI thread. Each such signal carries a generation number, which the slot
 * compares with the current one to drop news of an earlier camera or an earlier playback.
 */
#include "zosdcardplaybackview.h"

#include "zoalertdialog.h"
#include "zoapplication.h"
#include "zocalendardialog.h"
#include "zoclicker.h"
#include "zoclicklabel.h"
#include "zoctrlmsg.h"
#include "zodirectorydialog.h"
#include "zofileutils.h"
#include "zolanguage.h"
#include "zoloadingview.h"
#include "zonosdcardview.h"
#include "zopushbutton.h"
#include "zosdcardeventlist.h"
#include "zotoast.h"
#include "zovideotimelineview.h"
#include "zovideoview.h"
#include "zowidget.h"
#include "zowidgetutils.h"
#include "zoyelmdevice.h"
#include "zoyelmplayer.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace {

QString tr_(const char *key) {
    return ZoLanguage::translate(key);
}

// Milliseconds that only move forward: the play debounce must not refuse
// every play while the wall clock is set back.
qint64 monotonicMs() {
    // Started by the first call, so the first reading is about 0 and later ones count from there.
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

constexpr qint64 kPlayDebounceMs = 999;

} // namespace

ZoSDCardPlaybackView::ZoSDCardPlaybackView(QWidget *parent)
    : QWidget(parent), _videoView(new ZoVideoView(this)), _backgroundLabel(new QLabel(this)),
      _topBar(new ZoWidget(this)), _nameLabel(new QLabel(_topBar)),
      _separator1(new ZoWidget(_topBar)), _clockLabel(new QLabel(_topBar)),
      _calendarButton(new QPushButton(_topBar)), _stateLabel(new QLabel(_topBar)),
      _liveButton(new QPushButton(_topBar)), _bottomBar(new ZoWidget(this)),
      _timeLineView(new ZoVideoTimeLineView(_bottomBar)),
      _captureButton(new QPushButton(_bottomBar)), _separator2(new ZoWidget(_bottomBar)),
      _soundButton(new ZoPushButton(_bottomBar)), _fullButton(new ZoPushButton(_bottomBar)),
      _loadingView(new ZoLoadingView(this)), _toast(new ZoToast(this)),
      _clicker(new ZoClicker(this)), _player(new ZoYELMPlayer(this)) {
    // Qt can queue a signal between threads only if its argument types are registered, and
    // updateVideoInfo carries a list of marks.
    ZoTimeLineMark::registerMetaType();
    setMinimumSize(660, 500);
    // Without a focus policy the page would not take keyboard focus by click or tab, and
    // keyPressEvent() needs it for Escape.
    setFocusPolicy(Qt::StrongFocus);

    ZoWidgetUtils::setLabelImage(_backgroundLabel, ":/resources/home_bg.png");
    _topBar->setBackgroundColor(0x393736, 255);
    _nameLabel->setStyleSheet("QLabel{color:#ffffff;}");
    _nameLabel->setAlignment(Qt::AlignCenter);
    _separator1->setBackgroundColor(0xFFFFFF, 255);
    _clockLabel->setStyleSheet("QLabel{color:#ffffff;}");
    _clockLabel->setAlignment(Qt::AlignCenter);
    ZoWidgetUtils::setButtonImages(_calendarButton, ":/resources/calendar_normal.png",
                                   ":/resources/calendar_pressed.png",
                                   ":/resources/calendar_hover.png");
    _calendarButton->setToolTip(tr_("calendar"));
    _stateLabel->setText(tr_("replaying"));
    _stateLabel->setStyleSheet("QLabel{color:#ffffff;background:#00a7f9;border-radius:5px;}");
    _stateLabel->setAlignment(Qt::AlignCenter);
    ZoWidgetUtils::setButtonImages(_liveButton, ":/resources/switchlive_normal.png",
                                   ":/resources/switchlive_pressed.png",
                                   ":/resources/switchlive_hover.png");
    _liveButton->setToolTip(tr_("to_live"));

    _bottomBar->setBackgroundColor(0x393736, 255);
    ZoWidgetUtils::setButtonImages(_captureButton, ":/resources/capture_normal.png",
                                   ":/resources/capture_press.png",
                                   ":/resources/capture_hover.png");
    _captureButton->setToolTip(tr_("screenshot"));
    _separator2->setBackgroundColor(0xFFFFFF, 255);
    _soundButton->setImages(":/resources/voice_normal.png", ":/resources/voice_normal.png",
                            ":/resources/voice_hover.png", ":/resources/voiceoff_normal.png",
                            ":/resources/voiceoff_normal.png", ":/resources/voiceoff_hover.png");
    _soundButton->setToolTip(tr_("sound"));
    _fullButton->setImages(
        ":/resources/fullscreen_normal.png", ":/resources/fullscreen_press.png",
        ":/resources/fullscreen_hover.png", ":/resources/cancel_fullscreen_normal.png",
        ":/resources/cancel_fullscreen_press.png", ":/resources/cancel_fullscreen_hover.png");
    _fullButton->setToolTip(tr_("maximized"));
    _loadingView->stop();
    _clicker->setWidget(_videoView);
    _clockLabel->setText(QDateTime::currentDateTime().toString("HH:mm:ss"));

    connect(_calendarButton, &QPushButton::clicked, this,
            &ZoSDCardPlaybackView::_onClickCalendarButton);
    connect(_liveButton, &QPushButton::clicked, this, &ZoSDCardPlaybackView::_onClickBackButton);
    connect(_timeLineView, &ZoVideoTimeLineView::selectedTime, this,
            &ZoSDCardPlaybackView::_onSelectedVideoTime);
    connect(_timeLineView, &ZoVideoTimeLineView::clickPlay, this,
            &ZoSDCardPlaybackView::_onClickPlay);
    connect(_timeLineView, &ZoVideoTimeLineView::clickPrev, this,
            &ZoSDCardPlaybackView::_onClickPrev);
    connect(_timeLineView, &ZoVideoTimeLineView::clickNext, this,
            &ZoSDCardPlaybackView::_onClickNext);
    connect(_captureButton, &QPushButton::clicked, this, &ZoSDCardPlaybackView::_onClickCapture);
    connect(_soundButton, &QPushButton::clicked, this, &ZoSDCardPlaybackView::_onClickVolume);
    connect(_fullButton, &QPushButton::clicked, this, &ZoSDCardPlaybackView::_onClickFull);
    connect(_clicker, &ZoClicker::doubleClick, this,
            &ZoSDCardPlaybackView::_onDoubleClickVideoView);

    // These signals can be emitted on the receive thread or a player thread. The default
    // connection type sees that the receiver lives in another thread and queues the call, so the
    // slots may touch widgets.
    connect(this, &ZoSDCardPlaybackView::updateMarksSignal, this,
            &ZoSDCardPlaybackView::_doUpdateMarks);
    connect(this, &ZoSDCardPlaybackView::updateSDCardSignal, this,
            &ZoSDCardPlaybackView::_doUpdateSDCard);
    connect(this, &ZoSDCardPlaybackView::hideLoadingViewSignal, this,
            &ZoSDCardPlaybackView::_doHideLoadingView);
    connect(this, &ZoSDCardPlaybackView::updateTimeLineViewSignal, this,
            &ZoSDCardPlaybackView::_doUpdateTimeLineView);
    connect(this, &ZoSDCardPlaybackView::playNextSignal, this, &ZoSDCardPlaybackView::_doPlayNext);
    connect(this, &ZoSDCardPlaybackView::playFailedSignal, this,
            &ZoSDCardPlaybackView::_doPlayFailed);
    connect(this, &ZoSDCardPlaybackView::updateVideoInfo, this,
            &ZoSDCardPlaybackView::_onUpdateVideoInfo);
}

ZoSDCardPlaybackView::~ZoSDCardPlaybackView() {
    // The order matters: first no more replies, then no more playback, then no callback into this
    // object. The player is deleted here, not left to the base destructor, because by then the
    // members its events use would be gone.
    releaseDevice();
    stopPlayer();
    _player->setCallback(nullptr, nullptr);
    delete _player;
    delete _noSdcardView;
    delete _toast;
}

ZoCalendarDialog *ZoSDCardPlaybackView::calendarDialog() const {
    return _calendarDialog;
}

QVector<ZoTimeLineMark> ZoSDCardPlaybackView::marks() {
    // Returns a copy, so callers can walk the list without the mutex while the receive thread
    // swaps in a new one.
    std::lock_guard<std::mutex> lock(_marksMutex);
    return _marks;
}

void ZoSDCardPlaybackView::releaseDevice() {
    {
        // Under the mutex: a reply being turned into marks now sees the
        // change before it swaps its list in.
        std::lock_guard<std::mutex> lock(_marksMutex);
        ++_deviceGeneration;
    }
    // Runs after the mutex is released: handleResponse() takes the same mutex, so waiting for it
    // while holding the lock would deadlock.
    if (_device) {
        // Waits for a reply being handled on the camera's receive thread.
        _device->removeResponseCallback(this);
        _device = nullptr;
    }
}

void ZoSDCardPlaybackView::setDevice(ZoDevice *device) {
    // Replies are cut off before anything is reset, so the old camera cannot refill the state
    // cleared below.
    releaseDevice();
    stop();
    stopLoading();
    _soundButton->setSelected(false);
    const int now = int(QDateTime::currentSecsSinceEpoch());
    _timeLineView->setValue(now);
    // The timeline reaches one hour past the present.
    _timeLineView->setMaximum(now + 3600);

    ZoYELMDevice *camera = device && device->type() == ZoDevice::KindYELM
                               ? dynamic_cast<ZoYELMDevice *>(device)
                               : nullptr;
    if (!camera) {
        _player->setDevice(nullptr);
        return;
    }

    delete _dateTimeTimer;
    _dateTimeTimer = new QTimer(this);
    _dateTimeTimer->setInterval(1000);
    connect(_dateTimeTimer, &QTimer::timeout, this, &ZoSDCardPlaybackView::_invokeDateTimeTimer);
    _dateTimeTimer->start();

    _device = camera;
    // The old list is swapped out under the lock and freed later, when old goes out of scope,
    // which keeps the locked section short.
    QVector<ZoTimeLineMark> old;
    {
        std::lock_guard<std::mutex> lock(_marksMutex);
        old.swap(_marks);
    }
    _timeLineView->setMarks({});

    _nameLabel->setText(camera->name());
    layoutTopBar();
    _backgroundLabel->show();

    _player->setDevice(camera);
    _player->setVideoView(_videoView);
    _player->setCallback(this, &ZoSDCardPlaybackView::onPlayerEvent);

    // Replies before the first list request are bounded by the range it
    // would ask for.
    QDateTime start, end;
    // Set before the callback is registered, since the receive thread reads the range as soon as a
    // list reply arrives.
    ZoSDCardEventList::requestRange(QDateTime::currentDateTime(), &start, &end);
    _rangeStart = start.toSecsSinceEpoch();
    _rangeEnd = end.toSecsSinceEpoch();
    camera->addResponseCallback(this, &ZoSDCardPlaybackView::onResponse);

    setFullButton(mainWindowFullscreen());
    // Starts the chain: the reply to this request gives the card size, and _doUpdateSDCard() then
    // asks for the recordings.
    const char zeros[4] = {0, 0, 0, 0};
    camera->sendIOCtrl(int(zoctrl::IOTYPE_USER_IPCAM_DEVICEINFO_REQ), zeros, 4);
}

// Ends playback and the clock but keeps _device and its reply callback; only releaseDevice() drops
// those.
void ZoSDCardPlaybackView::stop() {
    _videoView->clear();
    delete _dateTimeTimer;
    _dateTimeTimer = nullptr;
    stopPlayer();
    setFullButton(false);
}

bool ZoSDCardPlaybackView::isFullscreen() const {
    // Reports the button's state, not the window's; mainWindowFullscreen() asks the window itself.
    return _fullButton->isSelected();
}

void ZoSDCardPlaybackView::exitFullscreen() {
    setFullButton(false);
}

void ZoSDCardPlaybackView::stopPlayer() {
    // Blocks up to about a second for the camera's stop handshake; no lock
    // of this page is held here.
    _player->stopPlay();
    // Events raised by the stopped stages are all queued by now; they
    // belong to the old generation.
    ++_playGeneration;
}

// Changes only the button's look and tooltip. The window is resized by whoever handles
// requestFullscreen.
void ZoSDCardPlaybackView::setFullButton(bool selected) {
    _fullButton->setSelected(selected);
    _fullButton->setToolTip(tr_(selected ? "minimized" : "maximized"));
}

bool ZoSDCardPlaybackView::mainWindowFullscreen() const {
    ZoApplication *app = ZoApplication::instance();
    QMainWindow *window = app ? app->mainWindow() : nullptr;
    return window && window->isFullScreen();
}

// ---- replies, on the camera's receive thread

void ZoSDCardPlaybackView::onResponse(void *context, ZoYELMResponse *response) {
    // The context is the page given to addResponseCallback(). It stays valid during the call
    // because releaseDevice() waits for a running one before the page is destroyed.
    static_cast<ZoSDCardPlaybackView *>(context)->handleResponse(response);
}

void ZoSDCardPlaybackView::handleResponse(ZoYELMResponse *response) {
    if (!response)
        return;
    // Read before decoding, so a camera change during the work below makes this reply count as
    // old.
    const quint64 generation = _deviceGeneration.load();
    const auto *data = reinterpret_cast<const uint8_t *>(response->data());
    // A negative size becomes 0 here; cast directly to size_t it would turn into a huge length.
    const size_t size = size_t(std::max(0, response->size()));
    if (uint32_t(response->type()) == zoctrl::IOTYPE_USER_IPCAM_DEVICEINFO_RESP) {
        const auto info = zoctrl::SMsgAVIoctrlDeviceInfoResp::decode(data, size);
        // The model is at most 15 bytes of text, never the raw record.
        qDebug("SMsgAVIoctrlDeviceInfoResp model = %s, free = %u, total = %u, version = %u",
               info.model.c_str(), info.free, info.total, info.version);
        // Capped before the cast: a total of 3000000000 would otherwise turn negative and be taken
        // for a missing card.
        _totalSize = int(std::min<uint32_t>(info.total, INT_MAX));
        emit updateSDCardSignal(generation);
    } else if (uint32_t(response->type()) == zoctrl::IOTYPE_USER_IPCAM_LISTEVENT_RESP_ZEB) {
        QVector<ZoTimeLineMark> list = ZoSDCardEventList::marks(
            response->data(), response->size(), _rangeStart.load(), _rangeEnd.load());
        {
            std::lock_guard<std::mutex> lock(_marksMutex);
            // releaseDevice() raises the number under this same mutex. Either the swap comes first
            // and setDevice() clears the list afterwards for a new camera, or the change is seen
            // here and the reply is dropped.
            if (generation != _deviceGeneration.load())
                return;
            _marks.swap(list);
        }
        // The old list is freed here, outside the mutex.
        emit updateMarksSignal(generation);
    }
}

// ---- player events, on player threads

void ZoSDCardPlaybackView::onPlayerEvent(void *user, int event, double a, double) {
    static_cast<ZoSDCardPlaybackView *>(user)->handlePlayerEvent(event, a);
}

void ZoSDCardPlaybackView::handlePlayerEvent(int event, double a) {
    // Stamps the event with the playback it belongs to. One queued under generation 7 is ignored
    // if stopPlayer() has moved the count to 8 before the slot runs.
    const quint64 generation = _playGeneration.load();
    switch (event) {
    // Only this event uses its value: the seconds played since the start time.
    case 5:
        emit updateTimeLineViewSignal(generation, a);
        break;
    case 1:
        emit playFailedSignal(generation);
        break;
    case 2:
        emit hideLoadingViewSignal(generation);
        break;
    case 3:
        qDebug("play ended do play next");
        emit playNextSignal(generation);
        break;
    default:
        break;
    }
}

// ---- GUI thread

void ZoSDCardPlaybackView::_doUpdateSDCard(quint64 generation) {
    if (!current(generation, _deviceGeneration) || !_device)
        return;
    // The size was stored by the receive thread before the signal was emitted. Anything below 1
    // means no card, so no list is requested.
    if (_totalSize.load() < 1) {
        _stateLabel->setText(tr_("no_sdcard"));
        // Created at the first need and then reused, so the back label is connected just once.
        if (!_noSdcardView) {
            _noSdcardView = new ZoNoSdcardView(this);
            connect(_noSdcardView->backLabel(), &ZoClickLabel::click, this,
                    &ZoSDCardPlaybackView::_onClickBackButton);
        }
        // Leaves the top bar free but covers the video and the bottom bar.
        _noSdcardView->setGeometry(0, 64, width(), height() - 64);
        _noSdcardView->show();
        _noSdcardView->raise();
        return;
    }
    if (_noSdcardView) {
        _noSdcardView->setGeometry(QRect());
        _noSdcardView->hide();
    }
    _stateLabel->setText(tr_("replaying"));
    // Forgets the last month asked for; otherwise requestFiles() would skip a new camera's request
    // if the month were the same.
    _requestDateTime = QDateTime();
    requestFiles(QDateTime::currentDateTime());
}

void ZoSDCardPlaybackView::requestFiles(const QDateTime &dateTime) {
    if (!_device)
        return;
    qDebug() << "_requestFiles -> " << dateTime;
    qDebug() << "_requestDateTime -> " << _requestDateTime;
    // One request covers its month and the month before, so another date in the same month sends
    // nothing. After a request for 20 March, 3 March is skipped, while 28 February asks for
    // January and February.
    if (_requestDateTime.isValid() && dateTime.date().year() == _requestDateTime.date().year() &&
        dateTime.date().month() == _requestDateTime.date().month()) {
        qDebug("no _requestFiles");
        return;
    }
    _requestDateTime = dateTime;
    // The loading view stays until _doUpdateMarks() handles the reply.
    startLoading(false);
    QDateTime start, end;
    ZoSDCardEventList::requestRange(dateTime, &start, &end);
    // Stored before sending, so that the reply is bounded by the new range and not the previous
    // one.
    _rangeStart = start.toSecsSinceEpoch();
    _rangeEnd = end.toSecsSinceEpoch();
    const zoctrl::Bytes payload = ZoSDCardEventList::requestPayload(start, end);
    _device->sendIOCtrl(int(zoctrl::IOTYPE_USER_IPCAM_LISTEVENT_REQ_ZEB),
                        reinterpret_cast<const char *>(payload.data()), int(payload.size()));
}

void ZoSDCardPlaybackView::_doUpdateMarks(quint64 generation) {
    if (!current(generation, _deviceGeneration))
        return;
    stopLoading();
    const QVector<ZoTimeLineMark> list = marks();
    _timeLineView->setMarks(list);
    if (_calendarDialog)
        _calendarDialog->setMarks(list);
    // One past the end means nothing is chosen yet. If play() below is refused by its debounce,
    // the previous button still works: with 5 marks the index is 5, and a step back plays mark 4.
    _currentIndex = list.size();
    if (list.isEmpty())
        return;
    const ZoTimeLineMark &last = list.last();
    _timeLineView->setValue(last.start + last.length);
    // Opens the last mark in reply order.
    play(list.size() - 1);
}

void ZoSDCardPlaybackView::play(int index) {
    const qint64 now = monotonicMs();
    // Refuses a call up to 999 ms after the last accepted one, so 1000 ms is the first gap that
    // passes. A negative _lastPlayTime skips the test.
    if (_lastPlayTime >= 0 && now - _lastPlayTime <= kPlayDebounceMs)
        return;
    // Set before the index check, so a call with a bad index also starts the waiting time.
    _lastPlayTime = now;
    const QVector<ZoTimeLineMark> list = marks();
    if (index < 0 || index >= list.size())
        return;
    _currentIndex = index;
    // Comes before the new start so that the events of the next playback carry the new generation
    // and those of the old one are dropped.
    stopPlayer();
    const ZoTimeLineMark mark = list[index];
    _player->setStartTime(QDateTime::fromSecsSinceEpoch(mark.start));
    _timeLineView->setValue(mark.start);
    // Applied at each start, so muting carries over from one recording to the next.
    _player->setVolume(_soundButton->isSelected() ? 0.0 : 1.0);
    // Only a successful start hides the background and shows the small loading view, which event 2
    // or a failure removes again.
    if (_player->play() >= 0) {
        _timeLineView->setPlaying(true);
        _backgroundLabel->hide();
        startLoading(true);
    }
}

void ZoSDCardPlaybackView::_doUpdateTimeLineView(quint64 generation, double time) {
    // While the user holds the timeline, playback must not pull the position away.
    if (!current(generation, _playGeneration) || _timeLineView->isPressed())
        return;
    // The player reports time relative to the start: a start at 1000 and a time of 12.7 put the
    // timeline at 1012.
    _timeLineView->setValue(int(_player->startTime().toSecsSinceEpoch() + qint64(time)));
}

void ZoSDCardPlaybackView::_doPlayFailed(quint64 generation) {
    if (!current(generation, _playGeneration))
        return;
    stopLoading();
    // Raises the generation as well, so a second failure already queued for this playback shows no
    // second toast.
    stopPlayer();
    showToast("no_more_files");
    _videoView->clear();
}

void ZoSDCardPlaybackView::_doHideLoadingView(quint64 generation) {
    if (current(generation, _playGeneration))
        stopLoading();
}

void ZoSDCardPlaybackView::_doPlayNext(quint64 generation) {
    // A finished recording goes on like a click on next, including the toast after the last one.
    if (current(generation, _playGeneration))
        _onClickNext();
}

void ZoSDCardPlaybackView::_onUpdateVideoInfo(QVector<ZoTimeLineMark> list) {
    // Changes only what the timeline draws; play() and the lookups go on using _marks.
    _timeLineView->setMarks(list);
}

void ZoSDCardPlaybackView::_onClickPrev() {
    // Covers an empty list too, because _doUpdateMarks() then sets the index to 0.
    if (_currentIndex == 0) {
        showToast("no_more_files");
        return;
    }
    play(_currentIndex - 1);
}

void ZoSDCardPlaybackView::_onClickNext() {
    // The size is signed, so an empty list gives -1 and any index from 0 up ends here with the
    // toast.
    if (_currentIndex >= marks().size() - 1) {
        showToast("no_more_files");
        return;
    }
    play(_currentIndex + 1);
}

void ZoSDCardPlaybackView::_onSelectedVideoTime(int time) {
    // A time in a gap between recordings finds no mark, and the current playback goes on.
    const int index = _findDateTimeIndex(QDateTime::fromSecsSinceEpoch(time));
    if (index >= 0)
        play(index);
}

int ZoSDCardPlaybackView::_findDateTimeIndex(QDateTime dateTime) {
    const qint64 t = dateTime.toSecsSinceEpoch();
    const QVector<ZoTimeLineMark> list = marks();
    for (int i = 0; i < list.size(); ++i)
        if (list[i].start <= t && t < qint64(list[i].start) + list[i].length)
            return i;
    return -1;
}

// Compares local dates and returns the first match in reply order, or -1 if that day has no
// recording.
int ZoSDCardPlaybackView::_findDateIndex(QDate date) {
    const QVector<ZoTimeLineMark> list = marks();
    for (int i = 0; i < list.size(); ++i)
        if (QDateTime::fromSecsSinceEpoch(list[i].start).date() == date)
            return i;
    return -1;
}

void ZoSDCardPlaybackView::_onClickCalendarButton(bool) {
    // exec runs a nested event loop: a second click meanwhile must not
    // open the dialog again.
    if (_calendarOpen)
        return;
    if (!_calendarDialog) {
        _calendarDialog = new ZoCalendarDialog(this);
        connect(_calendarDialog, &ZoCalendarDialog::clickDate, this,
                &ZoSDCardPlaybackView::_onClickCalendar);
    }
    _calendarDialog->setMarks(marks());
    // Opens at the last date asked for, or at today if no request has been made for this camera.
    const QDate asked = _requestDateTime.date();
    _calendarDialog->setDate(asked.isValid() ? asked : QDate::currentDate());
    const quint64 generation = _deviceGeneration.load();
    // The page or the dialog can be destroyed while exec() runs; these pointers then become null.
    QPointer<ZoSDCardPlaybackView> self(this);
    QPointer<ZoCalendarDialog> dialog(_calendarDialog);
    _calendarOpen = true;
    const int result = dialog->exec();
    // Has to come before any member is touched, even _calendarOpen, because the page may be gone.
    if (!self)
        return;
    _calendarOpen = false;
    // A camera released or changed while the dialog was open: its choice
    // belongs to the old one.
    if (!dialog || result != QDialog::Accepted || !current(generation, _deviceGeneration))
        return;
    const QDate d = dialog->date();
    if (!d.isValid())
        return;
    const int index = _findDateIndex(d);
    qDebug() << "calendar date = " << d << ", index = " << index;
    if (index >= 0)
        play(index);
}

void ZoSDCardPlaybackView::_onClickCalendar(QDate date) {
    // Runs while the dialog is still open. If the date lies in another month, the reply updates
    // the dialog's marks through _doUpdateMarks(). The time of day has no effect, since the range
    // depends only on year and month.
    requestFiles(QDateTime(date, QTime(0, 0, 0)));
}

void ZoSDCardPlaybackView::_onClickPlay(bool playing) {
    if (playing)
        _player->resume();
    else
        _player->pause();
}

void ZoSDCardPlaybackView::_onClickVolume(bool) {
    // A selected button means muted, so the new state is the opposite of the current one.
    const bool muted = !_soundButton->isSelected();
    _soundButton->setSelected(muted);
    _player->setVolume(muted ? 0.0 : 1.0);
}

void ZoSDCardPlaybackView::_onClickFull(bool) {
    // Taken from the window and not from the button, so the request is right even if the two have
    // drifted apart.
    setFullButton(!mainWindowFullscreen());
    emit requestFullscreen(_fullButton->isSelected());
}

void ZoSDCardPlaybackView::_onDoubleClickVideoView() {
    _onClickFull(false);
}

void ZoSDCardPlaybackView::keyPressEvent(QKeyEvent *event) {
    QWidget::keyPressEvent(event);
    // Escape only leaves fullscreen; in a normal window it must not enter it.
    if (event->key() == Qt::Key_Escape && mainWindowFullscreen())
        _onClickFull(false);
}

void ZoSDCardPlaybackView::_onClickBackButton(bool) {
    // Playback has ended by the time the receiver of the signal reacts.
    stop();
    emit clickBackButton();
}

void ZoSDCardPlaybackView::_invokeDateTimeTimer() {
    _clockLabel->setText(QDateTime::currentDateTime().toString("HH:mm:ss"));
}

void ZoSDCardPlaybackView::_onClickCapture(bool) {
    if (!_device)
        return;
    // Copied before any dialog opens: exec() runs an event loop in which _device may be released.
    const QString uid = _device->deviceUid();
    ZoFileUtils files;
    QString folder = files.screenshotDir(uid);
    if (!ZoFileUtils::dirExists(folder)) {
        ZoAlertDialog alert;
        alert.setText(tr_("directory_not_exists_reset_to_default_path"));
        ZoDialog::centerOn(this, &alert);
        if (alert.exec() != QDialog::Accepted)
            return;
        // Accepting the alert changes the media root itself, so the folder has to be asked for
        // again.
        ZoFileUtils::resetMediaRoot();
        folder = files.screenshotDir(uid);
    }
    // Passing both values to one arg() call replaces them in a single pass, so a "%2" inside the
    // folder name is left alone. 5 March 2024, 14:07:09 gives 240305140709.jpg.
    const QString file =
        QString("%1/%2.jpg").arg(folder, QDateTime::currentDateTime().toString("yyMMddHHmmss"));
    if (!_videoView->saveSnapshot(file))
        return;
    ZoDirectoryDialog dialog;
    dialog.setTitle(tr_("the_screenshot_you_recorded_is_save_to"));
    dialog.setPath(folder);
    ZoDialog::centerOn(this, &dialog);
    dialog.exec();
}

// ---- layout

void ZoSDCardPlaybackView::showToast(const QString &key) {
    _toast->show(this, ZoLanguage::translate(key), 0, 2000);
}

void ZoSDCardPlaybackView::startLoading(bool square) {
    // Remembered so that resizeEvent() can restart the view in the same form.
    _loadingSquare = square;
    // The square is centred: a page of 660 by 500 puts it at 280, 200.
    if (square)
        _loadingView->start(this, QRect((width() - 100) / 2, (height() - 100) / 2, 100, 100));
    else
        _loadingView->start(this);
}

void ZoSDCardPlaybackView::stopLoading() {
    _loadingView->stop();
}

void ZoSDCardPlaybackView::layoutTopBar() {
    // Runs again when the name changes, because each item starts from the right edge of the one
    // before. QRect::right() is x + width - 1, so a name 80 wide ends at 84, the separator starts
    // at 89 and the clock at 95.
    _nameLabel->adjustSize();
    const int nameWidth = std::max(20, _nameLabel->width());
    _nameLabel->setGeometry(5, 20, nameWidth, 25);
    const int separatorX = _nameLabel->geometry().right() + 5;
    _separator1->setGeometry(separatorX, 25, 2, 15);
    _clockLabel->setGeometry(_separator1->geometry().right() + 5, 20, 100, 25);
    _calendarButton->setGeometry(_clockLabel->geometry().right() + 5, 20, 25, 25);
    _stateLabel->setGeometry(_calendarButton->geometry().right() + 15, 20, 90, 25);
}

void ZoSDCardPlaybackView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    const int w = width(), h = height();
    _topBar->setGeometry(0, 0, w, 65);
    layoutTopBar();
    _liveButton->setGeometry(w - 55, 17, 30, 30);
    _bottomBar->setGeometry(0, h - 65, w, 65);
    _timeLineView->setGeometry(30, 7, 520, 50);
    _fullButton->setGeometry(w - 50, 20, 25, 25);
    _soundButton->setGeometry(w - 85, 20, 25, 25);
    _separator2->setGeometry(w - 95, 25, 1, 15);
    _captureButton->setGeometry(w - 135, 22, 25, 25);
    // The 129 is 64 above plus 65 for the bottom bar: at height 500 the video runs from 64 up to
    // the bar's top at 435.
    _videoView->setGeometry(0, 64, w, h - 129);
    _backgroundLabel->setGeometry(0, 64, w, h - 129);
    // A running loading view is started again because its place depends on the page size.
    if (_loadingView->isLoading())
        startLoading(_loadingSquare);
    if (_noSdcardView && _noSdcardView->isVisible())
        _noSdcardView->setGeometry(0, 64, w, h - 64);
}
