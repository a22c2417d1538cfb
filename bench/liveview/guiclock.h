#pragma once
// The GUI thread's time as the event loop spends it: every event it
// dispatches is timed (nested ones inside the outer one), the paint of each
// video view counts as one shown picture, and an outer event that painted
// views is one repaint pass of the window.

#include <QApplication>

#include <atomic>
#include <thread>
#include <vector>

class GuiClockApplication : public QApplication {
public:
    GuiClockApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // Starts a new window of figures (GUI thread).
    void begin();
    void end();

    struct Pass {
        double ms = 0;
        int paints = 0;
    };
    // Of the last window.
    const std::vector<double> &viewPaintMs() const { return viewPaints_; }
    const std::vector<Pass> &passes() const { return passes_; }
    double busyMs() const { return busyMs_; }
    long long paints() const { return paintCount_; }

private:
    std::thread::id gui_;
    bool measuring_ = false;
    int depth_ = 0;
    int paintsInEvent_ = 0;
    double busyMs_ = 0;
    long long paintCount_ = 0;
    std::vector<double> viewPaints_;
    std::vector<Pass> passes_;
};
