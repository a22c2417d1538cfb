#pragma once

#include <QWidget>

class QLabel;
class QMouseEvent;
class QTimer;
class ZoVideoView;

// A video view with a placeholder picture for when no video plays. Mouse
// input on it is reported as press, move and release, and as single and
// double clicks: a single click 300 ms after its release, unless a second
// release within that time makes it a double click. A move between press
// and release makes neither.
class GxVideoView : public QWidget {
    Q_OBJECT
public:
    explicit GxVideoView(QWidget *parent = nullptr);
    ~GxVideoView() override;

    static constexpr int kClickMs = 300;

    void showPicture();
    void showVideo();
    ZoVideoView *videoView() const { return video; }
    QLabel *pictureLabel() const { return picture; }

signals:
    void onMousePressed(QMouseEvent *event);
    void onMouseMoved(QMouseEvent *event);
    void onMouseReleased(QMouseEvent *event);
    void onClick(int button, double x, double y);
    void onDoubleClicked(int button, double x, double y);

public slots:
    void onClickTimerTimeOut();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    ZoVideoView *video;
    QLabel *picture;
    // One timer, stopped and restarted: deleting it inside its own timeout
    // would free the object that is still delivering the signal.
    QTimer *clickTimer;
    int clickCount = 0; // -1 after a move
    int lastButton = 0;
    double lastX = 0.0;
    double lastY = 0.0;
};
