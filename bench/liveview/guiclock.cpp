/*
 * Times the events that the GUI thread handles between begin() and end(). notify() wraps the
 * dispatch and tracks nesting in depth_, so that busyMs_ takes the outermost event alone; adding
 * nested ones would count their time twice. begin() clears the last figures, so they are read
 * before it is called again.
 */
#include "guiclock.h"

#include "zovideoview.h"

#include <chrono>

GuiClockApplication::GuiClockApplication(int &argc, char **argv)
    : QApplication(argc, argv), gui_(std::this_thread::get_id()) {}

void GuiClockApplication::begin() {
    viewPaints_.clear();
    passes_.clear();
    busyMs_ = 0;
    paintCount_ = 0;
    measuring_ = true;
}

void GuiClockApplication::end() {
    measuring_ = false;
}

bool GuiClockApplication::notify(QObject *receiver, QEvent *event) {
    // Events of other threads come through notify() too and pass untimed.
    if (!measuring_ || std::this_thread::get_id() != gui_)
        return QApplication::notify(receiver, event);
    const bool outer = depth_ == 0;
    if (outer)
        paintsInEvent_ = 0;
    const bool viewPaint = event->type() == QEvent::Paint && qobject_cast<ZoVideoView *>(receiver);
    ++depth_;
    const auto t0 = std::chrono::steady_clock::now();
    const bool result = QApplication::notify(receiver, event);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    --depth_;
    if (viewPaint) {
        viewPaints_.push_back(ms);
        ++paintsInEvent_;
        ++paintCount_;
    }
    if (outer) {
        busyMs_ += ms;
        // An outer event of 12 ms that painted 4 views is kept as {12, 4}.
        if (paintsInEvent_ > 0)
            passes_.push_back({ms, paintsInEvent_});
    }
    return result;
}
