#ifndef DIALOG_TEST_SUPPORT_H
#define DIALOG_TEST_SUPPORT_H

#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>

inline std::ostream &operator<<(std::ostream &os, const QString &s) {
    return os << '"' << s.toStdString() << '"';
}

inline std::ostream &operator<<(std::ostream &os, const QRect &r) {
    return os << "(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
}

namespace dialogtest {

// Each case gets its own user profile (data, settings and home in a fresh
// temporary folder), so no case sees another's files.
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        saved = {qgetenv("XDG_DATA_HOME"), qgetenv("XDG_CONFIG_HOME"), qgetenv("HOME")};
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path() + "/data"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path() + "/config"));
        qputenv("HOME", QFile::encodeName(dir.path()));
    }
    void TearDown() override {
        qputenv("XDG_DATA_HOME", saved[0]);
        qputenv("XDG_CONFIG_HOME", saved[1]);
        qputenv("HOME", saved[2]);
    }
    QString profile() const { return dir.path(); }

private:
    QTemporaryDir dir;
    std::vector<QByteArray> saved;
};

// Runs the event loop until done() holds or msec passed; returns done().
inline bool waitFor(const std::function<bool()> &done, int msec) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < msec)
        QTest::qWait(5);
    return done();
}

// Once a modal widget of type T (other than the one given to skip) is
// active, runs action on it from the event loop. When none comes within
// msec, whatever modal widget is active is closed so the test does not hang,
// and *missed (when given) is set.
template <class T>
void whenModal(std::function<void(T *)> action, bool *missed = nullptr, QWidget *skip = nullptr,
               int msec = 10000) {
    auto *timer = new QTimer;
    auto *clock = new QElapsedTimer;
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [=] {
        QWidget *modal = QApplication::activeModalWidget();
        T *found = modal == skip ? nullptr : qobject_cast<T *>(modal);
        if (found && found->isVisible()) {
            timer->stop();
            timer->deleteLater();
            delete clock;
            action(found);
        } else if (clock->elapsed() > msec) {
            timer->stop();
            timer->deleteLater();
            delete clock;
            if (missed)
                *missed = true;
            if (modal)
                modal->close();
        }
    });
    timer->start(10);
}

} // namespace dialogtest

#endif
