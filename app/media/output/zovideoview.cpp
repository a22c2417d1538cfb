#include "zovideoview.h"

#include "zojpeg.h"
#include "zomediadata.h"

#include <QDebug>

namespace {

const char *kVertexShader =
    "attribute vec4 vertexIn; attribute vec2 textureIn; varying vec2 textureOut; "
    "void main(void) { gl_Position = vertexIn; textureOut = textureIn; }";

// The offset takes away the black level of Y and the centre of U and V
// before the matrix.
const char *kFragmentShader =
    "varying vec2 textureOut; uniform sampler2D textureY; uniform sampler2D textureU; "
    "uniform sampler2D textureV; uniform mat3 colorConversionMatrix; uniform vec3 yuvOffset; "
    "void main(void){ vec3 yuv; vec3 rgb; yuv.x = texture2D(textureY, textureOut).r; "
    "yuv.y = texture2D(textureU, textureOut).r; yuv.z = texture2D(textureV, textureOut).r; "
    "rgb = colorConversionMatrix * (yuv - yuvOffset); gl_FragColor = vec4(rgb, 1); }";

const GLfloat kTextureCoords[8] = {0, 1, 1, 1, 0, 0, 1, 0};

// Column-major: columns multiply Y, U, V.
const GLfloat kLimitedRange[9] = {1.164f, 1.164f, 1.164f,  0.0f, -0.392f,
                                  2.017f, 1.596f, -0.813f, 0.0f};
const GLfloat kFullRange[9] = {1.0f,   1.0f,   1.0f,       0.0f, -0.344136f,
                               1.772f, 1.402f, -0.714136f, 0.0f};
const GLfloat kBlack[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
const GLfloat kLimitedOffset[3] = {16.0f / 255.0f, 0.5f, 0.5f};
const GLfloat kFullOffset[3] = {0.0f, 0.5f, 0.5f};

} // namespace

ZoVideoView::ZoVideoView(QWidget *parent) : QOpenGLWidget(parent) {
    // Queued from every thread, so the GUI thread's own pictures coalesce too.
    connect(
        this, &ZoVideoView::updateAsyncSignal, this,
        [this] {
            repaintQueued = false;
            update();
        },
        Qt::QueuedConnection);
}

ZoVideoView::~ZoVideoView() {
    makeCurrent();
    if (program) {
        glDeleteTextures(3, textures);
        glDeleteProgram(program);
    }
    doneCurrent();
    std::lock_guard<std::mutex> l(frameMutex);
    delete frame;
    frame = nullptr;
}

void ZoVideoView::displayFrame(ZoYUVData *f) {
    setFrame(f);
    queueRepaint();
}

void ZoVideoView::queueRepaint() {
    // One queued repaint at a time: the paint takes the newest picture.
    if (!repaintQueued.exchange(true))
        emit updateAsyncSignal();
}

int ZoVideoView::setFrame(ZoYUVData *f) {
    std::lock_guard<std::mutex> l(frameMutex);
    if (f != frame)
        delete frame;
    frame = f;
    return 0;
}

int ZoVideoView::setYUV(const unsigned char *const planes[3], int w, int h, const int *lines) {
    ZoYUV420P *copy = new ZoYUV420P(planes, w, h, lines);
    return setFrame(copy);
}

void ZoVideoView::updateAsync() {
    queueRepaint();
}

void ZoVideoView::clear() {
    {
        std::lock_guard<std::mutex> l(frameMutex);
        delete frame;
        frame = nullptr;
    }
    update();
    qDebug("clear");
}

bool ZoVideoView::saveSnapshot(const QString &path) {
    std::lock_guard<std::mutex> l(frameMutex);
    ZoYUV420P *p = dynamic_cast<ZoYUV420P *>(frame);
    if (!p || p->width <= 0 || p->height <= 0)
        return false;
    return saveYUV420PToJpeg(p->y, p->u, p->v, p->width, p->height, path) >= 0;
}

void ZoVideoView::getDisplayScale(double *x, double *y) {
    std::lock_guard<std::mutex> l(frameMutex);
    if (x)
        *x = scaleX;
    if (y)
        *y = scaleY;
}

void ZoVideoView::quad(float out[8]) {
    std::lock_guard<std::mutex> l(frameMutex);
    for (int i = 0; i < 8; ++i)
        out[i] = vertices[i];
}

void ZoVideoView::lockFrame() {
    frameMutex.lock();
}

void ZoVideoView::unlockFrame() {
    frameMutex.unlock();
}

void ZoVideoView::initializeGL() {
    std::lock_guard<std::mutex> l(frameMutex);
    initializeOpenGLFunctions();
    initShaders();
    initTextures();
}

void ZoVideoView::resizeGL(int, int) {}

GLuint ZoVideoView::compileShader(GLenum type, const char *source) {
    GLuint shader = glCreateShader(type);
    const GLint length = GLint(strlen(source));
    glShaderSource(shader, 1, &source, &length);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        qWarning("shader compile failed: %s", log);
    }
    return shader;
}

void ZoVideoView::initShaders() {
    GLuint vs = compileShader(GL_VERTEX_SHADER, kVertexShader);
    GLuint fs = compileShader(GL_FRAGMENT_SHADER, kFragmentShader);
    program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok)
        qWarning("shader program link failed");
    glDeleteShader(vs);
    glDeleteShader(fs);
    glUseProgram(program);
}

void ZoVideoView::initTextures() {
    const char *names[3] = {"textureY", "textureU", "textureV"};
    for (int i = 0; i < 3; ++i)
        glUniform1i(glGetUniformLocation(program, names[i]), i);
    glGenTextures(3, textures);
    for (GLuint t : textures) {
        glBindTexture(GL_TEXTURE_2D, t);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
}

void ZoVideoView::paintGL() {
    const int r = int(devicePixelRatioF());
    std::lock_guard<std::mutex> l(frameMutex);
    glViewport(0, 0, width() * r, height() * r);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glUseProgram(program);
    uploadFrame();
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    const GLenum e = glGetError();
    if (e)
        qDebug("glGetError() = %x", e);
    glFlush();
}

void ZoVideoView::uploadFrame() {
    ZoYUV420P *p = dynamic_cast<ZoYUV420P *>(frame);
    if (!p || p->width <= 0 || p->height <= 0) {
        setupGeometry(width(), height());
        return;
    }
    setupGeometry(p->width, p->height);
    // Rows are tightly packed; the default alignment of 4 would shear and
    // over-read any width that is not a multiple of 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const int cw = zoChromaSize(p->width), ch = zoChromaSize(p->height);
    const uint8_t *planes[3] = {p->y, p->u, p->v};
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GLenum(GL_TEXTURE0 + i));
        glBindTexture(GL_TEXTURE_2D, textures[i]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, i ? cw : p->width, i ? ch : p->height, 0,
                     GL_LUMINANCE, GL_UNSIGNED_BYTE, planes[i]);
    }
}

void ZoVideoView::setupGeometry(int pw, int ph) {
    const qint64 W = width(), H = height();
    if (pw > 0 && ph > 0 && W > 0 && H > 0 && qint64(ph) * W < qint64(pw) * H) {
        const float t = float((double(ph) * W / pw) / H);
        const float q[8] = {-1, -t, 1, -t, -1, t, 1, t};
        std::copy(q, q + 8, vertices);
        scaleX = 1.0;
        scaleY = t;
    } else {
        const float s =
            (pw > 0 && ph > 0 && W > 0 && H > 0) ? float((double(pw) * H / ph) / W) : 1.0f;
        const float q[8] = {-s, -1, s, -1, -s, 1, s, 1};
        std::copy(q, q + 8, vertices);
        scaleX = s;
        scaleY = 1.0;
    }
    const GLint vertexIn = glGetAttribLocation(program, "vertexIn");
    const GLint textureIn = glGetAttribLocation(program, "textureIn");
    glEnableVertexAttribArray(GLuint(vertexIn));
    glVertexAttribPointer(GLuint(vertexIn), 2, GL_FLOAT, GL_FALSE, 0, vertices);
    glEnableVertexAttribArray(GLuint(textureIn));
    glVertexAttribPointer(GLuint(textureIn), 2, GL_FLOAT, GL_FALSE, 0, kTextureCoords);
    const ZoYUVData *f = frame && dynamic_cast<ZoYUV420P *>(frame) ? frame : nullptr;
    glUniformMatrix3fv(glGetUniformLocation(program, "colorConversionMatrix"), 1, GL_FALSE,
                       f ? (f->fullRange ? kFullRange : kLimitedRange) : kBlack);
    glUniform3fv(glGetUniformLocation(program, "yuvOffset"), 1,
                 f && f->fullRange ? kFullOffset : kLimitedOffset);
}
