#ifndef ZOSLIDER_H
#define ZOSLIDER_H

#include <QSlider>

// Horizontal slider whose value jumps to a press far from it.
class ZoSlider : public QSlider {
    Q_OBJECT
public:
    explicit ZoSlider(QWidget *parent = nullptr);

    // (value - minimum) / (maximum - minimum); 0 for an empty range.
    double ratio(int value) const;
    double currentRatio() const { return ratio(this->value()); }
    bool isPressed() const { return _pressed; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    bool _pressed = false;
};

#endif
