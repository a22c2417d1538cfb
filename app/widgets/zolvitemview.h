#ifndef ZOLVITEMVIEW_H
#define ZOLVITEMVIEW_H

#include <QColor>
#include <QPointF>
#include <QWidget>

class QTimer;

// Base of every list row: background, border, selected state, and the
// recognition of a click (100 ms after the release), a double click and a
// right click.
class ZoLVItemView : public QWidget {
    Q_OBJECT
public:
    explicit ZoLVItemView(QWidget *parent = nullptr);

    static constexpr int clickDelay = 100;

    QColor backgroundColor() const { return _backgroundColor; }
    void setBackgroundColor(const QColor &color);
    void setBackgroundColor(int rgb, int alpha);
    void setBorder(int width, int rgb, int alpha);
    void setBorder(int width, const QColor &color);
    int borderWidth() const { return _borderWidth; }
    QColor borderColor() const { return _borderColor; }
    static QColor color(int rgb, int alpha);

    bool isSelected() const { return _selected; }
    void setSelected(bool selected);

    virtual void onSelectedChanged(bool selected);
    virtual bool isSame(ZoLVItemView *other);

signals:
    void clickItemView(ZoLVItemView *itemView);
    void doubleClickItemView(ZoLVItemView *itemView);
    void rightClickItemView(ZoLVItemView *itemView, int x, int y);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private slots:
    void _invokeClickTimer();

private:
    void resetClick();
    // Emits the click of the pending button. The click state is reset first,
    // so a receiver may reload the list (and retire this row) safely.
    void emitPendingClick();

    QColor _backgroundColor{255, 255, 255, 0};
    int _borderWidth = 0;
    QColor _borderColor{255, 255, 255, 0};
    bool _selected = false;
    QTimer *_clickTimer;
    int _pendingButton = 0;
    int _pressCount = 0;
    QPointF _releasePosition;
};

#endif
