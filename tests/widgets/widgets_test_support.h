#ifndef WIDGETS_TEST_SUPPORT_H
#define WIDGETS_TEST_SUPPORT_H

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPoint>
#include <QPushButton>
#include <QRect>
#include <QTest>
#include <QWidget>
#include <functional>
#include <ostream>

inline std::ostream &operator<<(std::ostream &os, const QRect &r) {
    return os << "(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
}

inline std::ostream &operator<<(std::ostream &os, const QPoint &p) {
    return os << "(" << p.x() << ", " << p.y() << ")";
}

inline std::ostream &operator<<(std::ostream &os, const QString &s) {
    return os << '"' << s.toStdString() << '"';
}

namespace widgetstest {

// Sends a mouse event to a widget at a local position, as the window system
// would deliver it (global position from the widget's place on the screen).
inline void sendMouse(QWidget *widget, QEvent::Type type, Qt::MouseButton button,
                      const QPointF &local, Qt::MouseButtons buttons = Qt::NoButton) {
    const QPointF global = widget->mapToGlobal(QPoint(0, 0)) + local;
    if (type != QEvent::MouseButtonRelease && buttons == Qt::NoButton)
        buttons = button;
    QMouseEvent event(type, local, local, global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

inline void press(QWidget *w, Qt::MouseButton b, const QPointF &p) {
    sendMouse(w, QEvent::MouseButtonPress, b, p);
}

inline void release(QWidget *w, Qt::MouseButton b, const QPointF &p) {
    sendMouse(w, QEvent::MouseButtonRelease, b, p);
}

inline void click(QWidget *w, Qt::MouseButton b, const QPointF &p) {
    press(w, b, p);
    release(w, b, p);
}

// Types text key by key, as a keyboard or an input method delivers it (one
// key event a character, any script).
inline void typeText(QWidget *widget, const QString &text) {
    for (int i = 0; i < text.size(); ++i) {
        int units = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text.mid(i, units));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, text.mid(i, units));
        QApplication::sendEvent(widget, &release);
        i += units - 1;
    }
}

// A window with one button at (10, 10, 120, 40) that counts its clicks, to
// show whether a dialog over it blocks it.
struct ButtonWindow {
    QWidget window;
    QPushButton button{"grid", &window};
    int clicks = 0;
    ButtonWindow() {
        window.setGeometry(50, 50, 900, 700);
        button.setGeometry(10, 10, 120, 40);
        QObject::connect(&button, &QPushButton::clicked, [this] { ++clicks; });
    }
    // Where the button is on the screen.
    QPoint buttonOnScreen() const { return window.mapToGlobal(QPoint(30, 30)); }
    // A click as the window system delivers it to the window.
    void clickButton() {
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(30, 30));
    }
};

// Runs the event loop until done() holds or msec passed; returns done().
inline bool waitFor(const std::function<bool()> &done, int msec) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < msec)
        QTest::qWait(5);
    return done();
}

} // namespace widgetstest

#endif
