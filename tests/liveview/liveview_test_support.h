/*
 * Drives widgets with synthetic mouse events and reads back what they paint, so a screen test can
 * act and check without a real pointer. The click helpers build on press and release, which go
 * through sendMouse; render and near then compare pixels, and waitFor covers results that arrive
 * later through the event loop. The stream operators let a failed check print Qt values readably.
 * ProfileTest points the home and data folders at a temporary directory while a case runs and puts
 * the saved values back afterwards.
 */
#ifndef LIVEVIEW_TEST_SUPPORT_H
#define LIVEVIEW_TEST_SUPPORT_H

#include <QApplication>
#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <functional>
#include <gtest/gtest.h>
#include <ostream>

inline std::ostream &operator<<(std::ostream &os, const QString &s) {
    return os << '"' << s.toStdString() << '"';
}
inline std::ostream &operator<<(std::ostream &os, const QDate &d) {
    return os << d.toString(Qt::ISODate).toStdString();
}
inline std::ostream &operator<<(std::ostream &os, const QColor &c) {
    return os << "rgb(" << c.red() << ", " << c.green() << ", " << c.blue() << ")";
}

namespace liveviewtest {

// A mouse event at a local position, with the global position the window
// system would give.
inline void sendMouse(QWidget *widget, QEvent::Type type, const QPointF &local,
                      Qt::MouseButtons buttons) {
    const QPointF global = widget->mapToGlobal(QPoint(0, 0)) + local;
    QMouseEvent event(type, local, local, global, Qt::LeftButton, buttons, Qt::NoModifier);
    // Delivery is synchronous: the widget's handler has finished when this returns, so a check may
    // follow directly and the event can live on the stack.
    QApplication::sendEvent(widget, &event);
}
inline void press(QWidget *w, const QPointF &p) {
    sendMouse(w, QEvent::MouseButtonPress, p, Qt::LeftButton);
}
inline void moveTo(QWidget *w, const QPointF &p) {
    sendMouse(w, QEvent::MouseMove, p, Qt::LeftButton);
}
// The button state describes the time after the event, so a release carries no button while a
// press or move carries the left one.
inline void release(QWidget *w, const QPointF &p) {
    sendMouse(w, QEvent::MouseButtonRelease, p, Qt::NoButton);
}
inline void click(QWidget *w, const QPointF &p) {
    press(w, p);
    release(w, p);
}
inline void click(QWidget *w) {
    click(w, QPointF(w->width() / 2.0, w->height() / 2.0));
}

// What the widget paints, at one device pixel per pixel.
inline QImage render(QWidget *w) {
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// source over destination, both opaque results.
inline QColor blend(const QColor &src, const QColor &dst) {
    const double a = src.alphaF();
    // Adding 0.5 before the cut to int rounds to nearest: at half opacity, red 25 over 255 gives
    // 140.5, stored as 140.
    return QColor(int(src.red() * a + dst.red() * (1 - a) + 0.5),
                  int(src.green() * a + dst.green() * (1 - a) + 0.5),
                  int(src.blue() * a + dst.blue() * (1 - a) + 0.5));
}

inline bool near(const QColor &a, const QColor &b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Waiting runs the event loop, so timers and queued signals are delivered meanwhile. The condition
// is evaluated again after the loop, so it must give the same answer when asked twice.
inline bool waitFor(const std::function<bool()> &done, int msec) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < msec)
        QTest::qWait(5);
    return done();
}

inline int secs(const QDateTime &t) {
    return int(t.toSecsSinceEpoch());
}

// Each case its own user profile, so the settings file starts absent.
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        saved = qgetenv("XDG_DATA_HOME");
        savedHome = qgetenv("HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path() + "/data"));
        qputenv("HOME", QFile::encodeName(dir.path()));
    }
    void TearDown() override {
        qputenv("XDG_DATA_HOME", saved);
        qputenv("HOME", savedHome);
    }
    // Removed with the fixture object, which outlives TearDown, so the environment no longer
    // points here when the folder goes.
    QTemporaryDir dir;
    QByteArray saved, savedHome;
};

} // namespace liveviewtest

#endif
