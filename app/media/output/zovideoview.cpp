/*
 * Draws a YUV 4:2:0 picture with OpenGL. The setters move a picture into incoming under the frame
 * mutex and raise pending; queueRepaint sends a signal that ends in update on the GUI thread.
 * paintGL then moves incoming to shown under the mutex, uploads its three planes without it, and
 * draws one quad whose shader turns them into RGB. A frame with a null buf[0] stands for black
 * throughout. The textures are kept between paints and filled again only for a new picture or a
 * new context.
 */
#include "zovideoview.h"

#include "zoframeconverter.h"
#include "zojpeg.h"
#include "zomediadata.h"

#include <QDebug>
#include <QThread>

#include <algorithm>
#include <cstring>

#ifndef GL_UNPACK_ROW_LENGTH
#define GL_UNPACK_ROW_LENGTH 0x0CF2
#endif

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

// Picture rows run from the top down, so texture row 0 belongs to the top corners: the first
// corner, bottom left, reads (0, 1). The order must match that of the vertices.
const GLfloat kTextureCoords[8] = {0, 1, 1, 1, 0, 0, 1, 0};

// Column-major: columns multiply Y, U, V.
const GLfloat kLimitedRange[9] = {1.164f, 1.164f, 1.164f,  0.0f, -0.392f,
                                  2.017f, 1.596f, -0.813f, 0.0f};
const GLfloat kFullRange[9] = {1.0f,   1.0f,   1.0f,       0.0f, -0.344136f,
                               1.772f, 1.402f, -0.714136f, 0.0f};
// A zero matrix gives black whatever the textures and the offset hold, so showing black needs no
// upload.
const GLfloat kBlack[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
const GLfloat kLimitedOffset[3] = {16.0f / 255.0f, 0.5f, 0.5f};
const GLfloat kFullOffset[3] = {0.0f, 0.5f, 0.5f};

// Planar 4:2:0 whose rows the upload can read.
bool drawable(const AVFrame *f) {
    // buf[0] is required because the view tells a picture from black by it. Rows shorter than the
    // plane, negative line sizes included, are refused since the upload reads full rows forwards.
    return ZoFrameConverter::isPicture(f) && f->buf[0] && f->linesize[0] >= f->width &&
           f->linesize[1] >= zoChromaSize(f->width) && f->linesize[2] >= zoChromaSize(f->width);
}

// Runs when the last reference to the buffer goes, on whichever thread drops it. The buffer's data
// pointer is the record itself, not its pixels.
void freeRecord(void *, uint8_t *data) {
    delete reinterpret_cast<ZoYUVData *>(data);
}

// A picture that owns the record and refers to its packed planes; false
// (nothing taken) for a record without planes, which shows black.
bool wrapRecord(ZoYUVData *record, AVFrame *out) {
    const ZoYUV420P *p = dynamic_cast<const ZoYUV420P *>(record);
    if (!p || p->width <= 0 || p->height <= 0 || !p->y || !p->u || !p->v)
        return false;
    // Ownership turns on this call: when it fails the record is untouched and setFrame deletes it;
    // once it succeeds, only the buffer's last unref may.
    out->buf[0] = av_buffer_create(reinterpret_cast<uint8_t *>(record), 0, freeRecord, nullptr, 0);
    if (!out->buf[0])
        return false;
    const int cw = zoChromaSize(p->width);
    out->data[0] = p->y;
    out->data[1] = p->u;
    out->data[2] = p->v;
    out->linesize[0] = p->width;
    out->linesize[1] = out->linesize[2] = cw;
    out->width = p->width;
    out->height = p->height;
    out->format = AV_PIX_FMT_YUV420P;
    out->color_range = p->fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    return true;
}

// Works because wrapRecord stores the record's own address as the buffer's data.
bool holds(const AVFrame *f, const ZoYUVData *record) {
    return f->buf[0] && f->buf[0]->data == reinterpret_cast<const uint8_t *>(record);
}

} // namespace

ZoVideoView::ZoVideoView(QWidget *parent)
    : QOpenGLWidget(parent), incoming(av_frame_alloc()), shown(av_frame_alloc()) {
    // Queued from every thread, so the GUI thread's own pictures coalesce too.
    connect(
        this, &ZoVideoView::updateAsyncSignal, this,
        [this] {
            // Cleared before the update: a picture handed in from here on queues its own signal,
            // and one that found the flag set was already stored, so the coming paint takes it.
            repaintQueued = false;
            update();
        },
        Qt::QueuedConnection);
}

ZoVideoView::~ZoVideoView() {
    makeCurrent();
    // program stays 0 if initializeGL never ran; the GL functions are not resolved then and there
    // is nothing to delete.
    if (program) {
        glDeleteTextures(3, textures);
        glDeleteProgram(program);
    }
    doneCurrent();
    std::lock_guard<std::mutex> l(frameMutex);
    av_frame_free(&incoming);
    av_frame_free(&shown);
}

void ZoVideoView::displayFrame(ZoYUVData *f) {
    setFrame(f);
    queueRepaint();
}

void ZoVideoView::displayPicture(AVFrame *picture) {
    setPicture(picture);
    queueRepaint();
}

void ZoVideoView::queueRepaint() {
    // One queued repaint at a time: the paint takes the newest picture.
    if (!repaintQueued.exchange(true))
        emit updateAsyncSignal();
}

void ZoVideoView::replaceIncoming(AVFrame *picture) {
    // A picture that no paint has taken yet is dropped here in favour of the newer one.
    av_frame_unref(incoming);
    if (picture) {
        if (drawable(picture))
            av_frame_move_ref(incoming, picture);
        else
            av_frame_unref(picture);
    }
    // Set for an empty incoming too; that is how the next paint learns to turn black.
    pending = true;
    // Black on the GUI thread: no paint is under way, so the picture drawn
    // last is let go now rather than at a paint that may never come.
    if (!incoming->buf[0] && QThread::currentThread() == thread()) {
        av_frame_unref(shown);
        uploaded = false;
    }
}

int ZoVideoView::setFrame(ZoYUVData *f) {
    std::lock_guard<std::mutex> l(frameMutex);
    // The record already belongs to a buffer held here. Wrapping it again would give it two owners
    // and delete it twice.
    if (f && (holds(incoming, f) || holds(shown, f)))
        return 0;
    AVFrame *wrapped = f ? av_frame_alloc() : nullptr;
    // After the delete, wrapped is null or empty, and replaceIncoming turns either into black.
    if (f && !(wrapped && wrapRecord(f, wrapped)))
        delete f;
    replaceIncoming(wrapped);
    av_frame_free(&wrapped);
    return 0;
}

int ZoVideoView::setPicture(AVFrame *picture) {
    std::lock_guard<std::mutex> l(frameMutex);
    replaceIncoming(picture);
    return 0;
}

// Like setFrame and setPicture, this stores the picture without scheduling a repaint; updateAsync
// does that.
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
        replaceIncoming(nullptr);
    }
    // A direct update, not the queued signal, so clear belongs on the GUI thread.
    update();
    qDebug("clear");
}

bool ZoVideoView::refPicture(AVFrame *out) {
    if (!out)
        return false;
    av_frame_unref(out);
    std::lock_guard<std::mutex> l(frameMutex);
    // A pending black wins over the old picture still in shown, so the result is false then, even
    // before the paint.
    const AVFrame *on = pending ? incoming : shown;
    return on->buf[0] && av_frame_ref(out, on) >= 0;
}

bool ZoVideoView::saveSnapshot(const QString &path) {
    AVFrame *picture = av_frame_alloc();
    if (!picture || !refPicture(picture)) {
        av_frame_free(&picture);
        return false;
    }
    // Encoded without the mutex, from a reference of its own.
    const int r = encodeFrameToJpeg(picture, path);
    {
        // Every reference the view hands out ends under its mutex, so the
        // one that frees a picture always comes after the others' reads.
        std::lock_guard<std::mutex> l(frameMutex);
        av_frame_unref(picture);
    }
    av_frame_free(&picture);
    return r >= 0;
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

// The mutex is not recursive: until unlockFrame, the same thread must not call the setters, clear,
// refPicture, saveSnapshot, getDisplayScale or quad. A paint waits for the unlock as well.
void ZoVideoView::lockFrame() {
    frameMutex.lock();
}

void ZoVideoView::unlockFrame() {
    frameMutex.unlock();
}

void ZoVideoView::initializeGL() {
    initializeOpenGLFunctions();
    initShaders();
    initTextures();
    // A new context has new, empty textures.
    uploaded = false;
    for (auto &size : textureSizes)
        size[0] = size[1] = 0;
    const QOpenGLContext *c = QOpenGLContext::currentContext();
    // Desktop OpenGL and OpenGL ES 3 know GL_UNPACK_ROW_LENGTH; plain ES 2 does not, and
    // uploadFrame packs the rows itself there.
    rowLength = c && (!c->isOpenGLES() || c->format().majorVersion() >= 3);
}

// Nothing to do: each paint sets the viewport and the geometry from the current widget size.
void ZoVideoView::resizeGL(int, int) {}

GLuint ZoVideoView::compileShader(GLenum type, const char *source) {
    GLuint shader = glCreateShader(type);
    const GLint length = GLint(strlen(source));
    glShaderSource(shader, 1, &source, &length);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    // A failed compile is logged and the shader returned all the same; the link in initShaders
    // then fails and is logged too.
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
    // An attached shader is only marked for deletion and goes together with the program.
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
        // The default minifying filter expects mipmaps; as none are uploaded, the texture would be
        // incomplete without this line.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
}

void ZoVideoView::paintGL() {
    const int r = int(devicePixelRatioF());
    {
        std::lock_guard<std::mutex> l(frameMutex);
        if (pending) {
            // av_frame_move_ref overwrites its target without releasing it, so the old picture
            // must be let go first or it would leak.
            av_frame_unref(shown);
            av_frame_move_ref(shown, incoming);
            pending = false;
            uploaded = false;
        }
        black = !shown->buf[0];
        fullRange = !black && ZoFrameConverter::isFullRange(shown);
        // Taking the widget's own size as the picture's gives a quad that fills the widget.
        if (black)
            setupGeometry(width(), height());
        else
            setupGeometry(shown->width, shown->height);
        // GL reads the corners from this array during glDrawArrays, after the mutex is released,
        // hence a copy that only the paint touches.
        std::copy(vertices, vertices + 8, drawn);
    }
    glViewport(0, 0, width() * r, height() * r);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glUseProgram(program);
    uploadFrame();
    bindGeometry();
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    const GLenum e = glGetError();
    if (e)
        qDebug("glGetError() = %x", e);
    glFlush();
}

// The picture is held by this paint alone or also by the mutex-guarded
// side; either way nobody writes it, so it is read without the mutex.
void ZoVideoView::uploadFrame() {
    if (black)
        return;
    // Qt's own drawing between paints may rebind the units.
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GLenum(GL_TEXTURE0 + i));
        glBindTexture(GL_TEXTURE_2D, textures[i]);
    }
    // A repaint without a new picture, after a resize for instance, draws from the textures as
    // they are.
    if (uploaded)
        return;
    const int w = shown->width, h = shown->height;
    const int sizes[3][2] = {
        {w, h}, {zoChromaSize(w), zoChromaSize(h)}, {zoChromaSize(w), zoChromaSize(h)}};
    // Rows of any length: the default alignment of 4 would shear and
    // over-read a width that is not a multiple of 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int i = 0; i < 3; ++i) {
        const int pw = sizes[i][0], ph = sizes[i][1], line = shown->linesize[i];
        const uint8_t *src = shown->data[i];
        if (line != pw) {
            // Take a plane 638 wide in rows of 640 bytes: GL either steps 640 bytes per row
            // itself, or the rows are first packed to 638, which drops the 2 bytes of padding.
            if (rowLength) {
                glPixelStorei(GL_UNPACK_ROW_LENGTH, line);
            } else {
                packed.resize(size_t(pw) * size_t(ph));
                for (int row = 0; row < ph; ++row)
                    std::memcpy(packed.data() + size_t(row) * pw, src + size_t(row) * line,
                                size_t(pw));
                src = packed.data();
            }
        }
        glActiveTexture(GLenum(GL_TEXTURE0 + i));
        glBindTexture(GL_TEXTURE_2D, textures[i]);
        // Storage is allocated only when the plane's size changes; otherwise the new pixels
        // overwrite the old ones in place.
        if (textureSizes[i][0] != pw || textureSizes[i][1] != ph) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, pw, ph, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                         src);
            textureSizes[i][0] = pw;
            textureSizes[i][1] = ph;
        } else {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, pw, ph, GL_LUMINANCE, GL_UNSIGNED_BYTE, src);
        }
        // The setting belongs to the context and would outlast this plane: a following one without
        // padding does not set it and would be read with the wrong step.
        if (line != pw && rowLength)
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    uploaded = true;
}

void ZoVideoView::setupGeometry(int pw, int ph) {
    const qint64 W = width(), H = height();
    // Compares the aspect ratios by cross-multiplying, in 64 bits so the products do not overflow.
    // A 1920x1080 picture in an 800x800 widget gives 864000 < 1536000: it takes the full width,
    // and t = 450 / 800 = 0.5625 leaves bars above and below.
    if (pw > 0 && ph > 0 && W > 0 && H > 0 && qint64(ph) * W < qint64(pw) * H) {
        const float t = float((double(ph) * W / pw) / H);
        const float q[8] = {-1, -t, 1, -t, -1, t, 1, t};
        std::copy(q, q + 8, vertices);
        scaleX = 1.0;
        scaleY = t;
    } else {
        // The picture takes the full height here: 1920x1080 in a 1600x800 widget is about 1422
        // wide, so s is about 0.889, with bars left and right. Equal ratios give 1, and so does an
        // empty picture or widget, which also avoids a division by zero.
        const float s =
            (pw > 0 && ph > 0 && W > 0 && H > 0) ? float((double(pw) * H / ph) / W) : 1.0f;
        const float q[8] = {-s, -1, s, -1, -s, 1, s, 1};
        std::copy(q, q + 8, vertices);
        scaleX = s;
        scaleY = 1.0;
    }
}

void ZoVideoView::bindGeometry() {
    const GLint vertexIn = glGetAttribLocation(program, "vertexIn");
    const GLint textureIn = glGetAttribLocation(program, "textureIn");
    glEnableVertexAttribArray(GLuint(vertexIn));
    // No vertex buffer is bound by this class, so these are plain memory addresses that must stay
    // valid until the draw call; a member and a constant do.
    glVertexAttribPointer(GLuint(vertexIn), 2, GL_FLOAT, GL_FALSE, 0, drawn);
    glEnableVertexAttribArray(GLuint(textureIn));
    glVertexAttribPointer(GLuint(textureIn), 2, GL_FLOAT, GL_FALSE, 0, kTextureCoords);
    glUniformMatrix3fv(glGetUniformLocation(program, "colorConversionMatrix"), 1, GL_FALSE,
                       black ? kBlack : (fullRange ? kFullRange : kLimitedRange));
    glUniform3fv(glGetUniformLocation(program, "yuvOffset"), 1,
                 !black && fullRange ? kFullOffset : kLimitedOffset);
}
