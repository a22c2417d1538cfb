#pragma once

#include <QWidget>

class ZoDevice;
class ZoYELMDevice;

// The round pad with four arrows over a camera that can pan and tilt: a
// press, a drag across zones or an arrow key turns the camera, a release
// stops it. Every change is one pan-and-tilt message to the camera.
class ZoYELMDevicePTZView : public QWidget {
    Q_OBJECT
public:
    enum Direction { Up = 1, Left = 2, Down = 4, Right = 8 };
    enum { PtzCommand = 0x1001, PayloadSize = 8 };

    explicit ZoYELMDevicePTZView(QWidget *parent = nullptr, ZoDevice *device = nullptr);

    // Keeps device when it is a P2P camera; anything else leaves the pad as it was.
    void setDevice(ZoDevice *device);
    ZoYELMDevice *device() const { return _device; }
    int direction() const { return _direction; }

    void sendDirection(int direction);

    // The camera's command code for a set of arrow bits.
    static int controlCode(int direction);
    // Arrow bit of a point in a pad of w x h, 0 in the centre.
    static int zoneAt(int x, int y, int w, int h);
    static QByteArray payload(int direction, int avIndex);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    void stopMoving();

    ZoYELMDevice *_device = nullptr;
    int _direction = 0;
};
