#pragma once

#include <QOpenGLFunctions>
#include <QOpenGLWidget>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

struct AVFrame;
class ZoYUVData;

// Shows one YUV 4:2:0 picture, fitted into the widget without distortion on
// black. Pictures may be handed in from any thread; drawing happens on the
// GUI thread. Planes are uploaded as single-channel textures and turned
// into RGB by the shader, with the black level and matrix of the picture's
// range.
//
// The view holds pictures by reference and copies none: the newest one
// handed in waits under the frame mutex, and the paint takes it over and
// draws it without the mutex, so a slow paint never holds up whoever hands
// in pictures, and the paint never reads a picture it does not hold.
class ZoVideoView : public QOpenGLWidget, protected QOpenGLFunctions {
    Q_OBJECT
public:
    explicit ZoVideoView(QWidget *parent = nullptr);
    ~ZoVideoView() override;

    // Pictures the view holds at most: the newest handed in and the one the
    // last paint drew. Whoever hands pictures in must have that many to spare.
    static constexpr int kMaxHeldPictures = 2;

    // Takes ownership of the record (may be null: black) and schedules a
    // repaint on the GUI thread; pictures that come faster than the GUI
    // thread turns share one scheduled repaint.
    void displayFrame(ZoYUVData *frame);
    // Takes over the references of a planar 4:2:0 picture (YUV420P or
    // YUVJ420P, any line sizes), leaving the frame empty, and schedules a
    // repaint. Any other layout shows black.
    void displayPicture(AVFrame *picture);
    int setFrame(ZoYUVData *frame);
    int setPicture(AVFrame *picture);
    int setYUV(const unsigned char *const planes[3], int width, int height, const int *lineSizes);
    void updateAsync();
    void clear();
    bool saveSnapshot(const QString &path);
    // A new reference to the picture on show (the newest handed in) in out;
    // false when black.
    bool refPicture(AVFrame *out);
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
    void bindGeometry();
    void queueRepaint();
    // Under the frame mutex: the new picture (its references taken) waits
    // for the next paint.
    void replaceIncoming(AVFrame *picture);

    AVFrame *incoming;      // newest handed in, not drawn yet; under the mutex
    bool pending = false;   // incoming (empty: black) replaces shown at the next paint
    AVFrame *shown;         // drawn by the last paint; changed by the paint under the mutex
    bool uploaded = false;  // the textures hold shown; GUI thread only
    bool rowLength = false; // the context can upload rows with a stride
    int textureSizes[3][2] = {{0, 0}, {0, 0}, {0, 0}};
    std::vector<uint8_t> packed; // rows of a strided plane, when rowLength is false
    GLuint program = 0;
    GLuint textures[3] = {0, 0, 0};
    std::mutex frameMutex;
    std::atomic<bool> repaintQueued{false};
    float vertices[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
    float drawn[8] = {-1, -1, 1, -1, -1, 1, 1, 1}; // what GL reads, GUI thread only
    bool fullRange = false;
    bool black = true;
    double scaleX = 1.0;
    double scaleY = 1.0;
};
