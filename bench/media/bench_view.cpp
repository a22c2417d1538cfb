// Paint time of the video view per frame under a real (virtual) display.
#include "zomediadata.h"
#include "zovideoview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Makes a plain grey picture: chroma 128 is neutral, and one buffer serves as both chroma planes.
// Luma runs from 16 to 215 with n and starts again at n = 200, so neighbouring frames differ in
// brightness.
ZoYUV420P *picture(int w, int h, int n) {
    std::vector<uint8_t> y(size_t(w) * h), u(size_t(zoChromaSize(w)) * zoChromaSize(h));
    std::memset(y.data(), 16 + n % 200, y.size());
    std::memset(u.data(), 128, u.size());
    const uint8_t *planes[3] = {y.data(), u.data(), u.data()};
    return new ZoYUV420P(planes, w, h, nullptr);
}

// Times each paint from upload to the finished draw.
class TimedView : public ZoVideoView {
public:
    int paints = 0;
    qint64 nanoseconds = 0;

protected:
    void paintGL() override {
        QElapsedTimer t;
        t.start();
        ZoVideoView::paintGL();
        // OpenGL calls may return before the drawing is done. Without glFinish the timer could
        // miss work that is still queued.
        context()->functions()->glFinish();
        nanoseconds += t.nsecsElapsed();
        ++paints;
    }
};

} // namespace

int main(int argc, char **argv) {
    // Tested before QApplication is created, since Qt aborts the program when its X11 platform
    // cannot connect to a display.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("no display: run through scripts/test-env.sh\n");
        return 77;
    }
    QApplication app(argc, argv);
    bool quick = false;
    for (int i = 1; i < argc; ++i)
        quick = quick || std::strcmp(argv[i], "--short") == 0;
    const int frames = quick ? 60 : 300;
    for (auto size : {std::make_pair(640, 360), std::make_pair(1920, 1080)}) {
        TimedView view;
        view.resize(size.first, size.second);
        view.show();
        if (!QTest::qWaitForWindowExposed(&view))
            return 1;
        std::vector<ZoYUV420P *> pics;
        for (int i = 0; i < frames; ++i)
            pics.push_back(picture(size.first, size.second, i));
        // Handles events left over from showing the window, so that paints caused by them are not
        // in the counters zeroed next.
        QCoreApplication::processEvents();
        view.paints = 0;
        view.nanoseconds = 0;
        QElapsedTimer wall;
        wall.start();
        for (int i = 0; i < frames; ++i) {
            const int before = view.paints;
            view.displayFrame(pics[size_t(i)]); // repaint queued as from the video thread
            QElapsedTimer wait;
            wait.start();
            // The next frame waits for this paint, because Qt merges pending repaints and several
            // frames could share one. After 2 s the wait is given up, and the check below reports
            // the missing paints.
            while (view.paints == before && wait.elapsed() < 2000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        if (view.paints < frames) {
            std::printf("only %d of %d frames were painted\n", view.paints, frames);
            return 1;
        }
        std::printf("view paint %dx%d: %.2f ms a frame in paintGL (upload + draw + finish), "
                    "%.2f ms a frame shown (%d frames)\n",
                    size.first, size.second, double(view.nanoseconds) / 1e6 / view.paints,
                    double(wall.nsecsElapsed()) / 1e6 / frames, frames);
    }
    return 0;
}
