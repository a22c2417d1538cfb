#pragma once

#include <QOpenGLFunctions>
#include <QOpenGLWidget>

#include <atomic>
#include <mutex>

class ZoYUVData;

// Shows one YUV 4:2:0 picture, fitted into the widget without distortion on
// black. Pictures may be handed in from any thread; drawing happens on the
// GUI thread. Planes are uploaded as single-channel textures and turned
// into RGB by the shader, with the black level and matrix of the picture's
// range.
class ZoVideoView : public QOpenGLWidget, protected QOpenGLFunctions {
    Q_OBJECT
public:
    explicit ZoVideoView(QWidget *parent = nullptr);
    ~ZoVideoView() override;

    // Takes ownership of the record (may be null: black) and schedules a
    // repaint on the GUI thread; pictures that come faster than the GUI
    // thread turns share one scheduled repaint.
    void displayFrame(ZoYUVData *frame);
    int setFrame(ZoYUVData *frame);
    int setYUV(const unsigned char *const planes[3], int width, int height, const int *lineSizes);
    void updateAsync();
    void clear();
    bool saveSnapshot(const QString &path);
    void getDisplayScale(double *x, double *y);
    void lockFrame();
    void unlockFrame();

    // The quad corners in normalised device coordinates (bottom-left,
    // bottom-right, top-left, top-right), as last set up.
    void quad(float out[8]);

signals:
    void updateAsyncSignal();

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    void initShaders();
    void initTextures();
    GLuint compileShader(GLenum type, const char *source);
    void uploadFrame();
    void setupGeometry(int pictureWidth, int pictureHeight);
    void queueRepaint();

    ZoYUVData *frame = nullptr;
    GLuint program = 0;
    GLuint textures[3] = {0, 0, 0};
    std::mutex frameMutex;
    std::atomic<bool> repaintQueued{false};
    float vertices[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
    double scaleX = 1.0;
    double scaleY = 1.0;
};
