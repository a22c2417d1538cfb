/*
 * Turns mouse and arrow-key input into pan-and-tilt messages and paints the pad with the active
 * arrow lit. Input is reduced to a set of direction bits, which sendDirection translates into the
 * camera's code, packs into a payload and sends. The current bits are kept in _direction, which
 * serves to notice zone changes during a drag and to choose the lit arrow. The camera is told to
 * start and stop separately, so each start has to be followed by a stop.
 */
#include "zoyelmdeviceptzview.h"

#include "zoyelmdevice.h"

#include <QDebug>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

ZoYELMDevicePTZView::ZoYELMDevicePTZView(QWidget *parent, ZoDevice *device) : QWidget(parent) {
    setObjectName(QStringLiteral("ptzPad"));
    setDevice(device);
}

void ZoYELMDevicePTZView::setDevice(ZoDevice *device) {
    if (device && device->type() == ZoDevice::KindYELM)
        _device = static_cast<ZoYELMDevice *>(device);
}

// Directions are bits, so Left | Up is 3 and maps to code 4. No bits, or opposing ones such as
// Left | Right, give 0, the stop code.
int ZoYELMDevicePTZView::controlCode(int direction) {
    switch (direction) {
    case Up:
        return 1;
    case Down:
        return 2;
    case Left:
        return 3;
    case Left | Up:
        return 4;
    case Left | Down:
        return 5;
    case Right:
        return 6;
    case Right | Up:
        return 7;
    case Right | Down:
        return 8;
    default:
        return 0;
    }
}

// The sides are tested first, so the corners belong to Left and Right. In a 150 by 150 pad, (10,
// 10) is Left, (75, 10) is Up and (75, 75) is 0.
int ZoYELMDevicePTZView::zoneAt(int x, int y, int w, int h) {
    if (x >= 0 && x < w / 3)
        return Left;
    if (x >= 2 * w / 3 && x < w)
        return Right;
    if (y >= 0 && y < h / 3)
        return Up;
    if (y >= 2 * h / 3 && y < h)
        return Down;
    return 0;
}

// Bytes not set here stay zero. Left | Up with index 2 gives 4, 1, 0, 0, 0, 2, 0, 0.
QByteArray ZoYELMDevicePTZView::payload(int direction, int avIndex) {
    QByteArray bytes(PayloadSize, '\0');
    bytes[0] = char(controlCode(direction));
    bytes[1] = 1; // speed
    bytes[5] = char(avIndex & 0xFF);
    return bytes;
}

// Leaves _direction alone, so callers update it themselves. Without a camera nothing is sent,
// though the arrows still light up.
void ZoYELMDevicePTZView::sendDirection(int direction) {
    if (!_device)
        return;
    const QByteArray bytes = payload(direction, _device->avIndex());
    qDebug("SMsgAVIoctrlPtzCmd.control = %d, direction = %d", controlCode(direction), direction);
    _device->sendIOCtrl(PtzCommand, bytes.constData(), bytes.size());
}

void ZoYELMDevicePTZView::stopMoving() {
    sendDirection(0);
    _direction = 0;
    update();
}

void ZoYELMDevicePTZView::mousePressEvent(QMouseEvent *event) {
    _direction = zoneAt(int(event->localPos().x()), int(event->localPos().y()), width(), height());
    sendDirection(_direction);
    update();
}

void ZoYELMDevicePTZView::mouseMoveEvent(QMouseEvent *event) {
    const int zone =
        zoneAt(int(event->localPos().x()), int(event->localPos().y()), width(), height());
    // Moves within one zone send nothing, which keeps a drag from flooding the camera.
    if (zone == _direction)
        return;
    _direction = zone;
    // The old movement is stopped before the new one starts. Dragging into the centre makes the
    // second message a stop as well.
    sendDirection(0);
    sendDirection(zone);
    update();
}

void ZoYELMDevicePTZView::mouseReleaseEvent(QMouseEvent *) {
    stopMoving();
}

void ZoYELMDevicePTZView::keyPressEvent(QKeyEvent *event) {
    QWidget::keyPressEvent(event);
    int direction = 0;
    switch (event->key()) {
    case Qt::Key_Left:
        direction = Left;
        break;
    case Qt::Key_Right:
        direction = Right;
        break;
    case Qt::Key_Up:
        direction = Up;
        break;
    case Qt::Key_Down:
        direction = Down;
        break;
    default:
        return;
    }
    _direction = direction;
    // A held key repeats its press, so the same direction is sent again each time.
    sendDirection(direction);
    update();
}

void ZoYELMDevicePTZView::keyReleaseEvent(QKeyEvent *event) {
    QWidget::keyReleaseEvent(event);
    // X11 sends a release before every repeated press of a held key: only the
    // real release stops the camera.
    if (event->isAutoRepeat())
        return;
    stopMoving();
}

void ZoYELMDevicePTZView::paintEvent(QPaintEvent *) {
    const int w = width();
    const int h = height();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor plate(255, 255, 255, 127);
    painter.setPen(plate);
    painter.setBrush(plate);
    // A QRect built from two points includes both, so a width of 151 gives corners 0 and 149: an
    // even diameter of 150, centred in line with the arrows at w / 2.
    painter.drawEllipse(QRect(QPoint(0, 0), QPoint((w / 2) * 2 - 1, (h / 2) * 2 - 1)));

    painter.setPen(Qt::NoPen);
    const QColor lit(255, 224, 18, 255);
    const QColor plain(255, 255, 255, 255);
    struct Arrow {
        int bit;
        QPoint a, b, c;
    };
    const Arrow arrows[] = {
        {Up, {w / 2, 15}, {w / 2 - 14, 29}, {w / 2 + 14, 29}},
        {Left, {15, h / 2}, {29, h / 2 - 14}, {29, h / 2 + 14}},
        {Down, {w / 2, h - 15}, {w / 2 - 14, h - 29}, {w / 2 + 14, h - 29}},
        {Right, {w - 15, h / 2}, {w - 29, h / 2 - 14}, {w - 29, h / 2 + 14}},
    };
    for (const Arrow &arrow : arrows) {
        // Each arrow tests its own bit, so a diagonal would light two.
        painter.setBrush((_direction & arrow.bit) ? lit : plain);
        const QPoint corners[3] = {arrow.a, arrow.b, arrow.c};
        painter.drawPolygon(corners, 3);
    }
}
