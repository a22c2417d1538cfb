#ifndef ZOTOAST_H
#define ZOTOAST_H

#include <QColor>
#include <QObject>
#include <QPointer>

#include "zotoastview.h"

class QTimer;
class QWidget;

// A short message over a widget that goes away by itself. One toast shows
// at most one view at a time.
class ZoToast : public QObject {
    Q_OBJECT
public:
    enum Position {
        PositionTop = 1,
        PositionBottom = 2,
        PositionVCenter = 4,
        PositionLeft = 8,
        PositionRight = 16,
        PositionHCenter = 32,
    };

    explicit ZoToast(QObject *parent = nullptr);
    ~ZoToast() override;

    void show(QWidget *parent, const QString &text, int position, int msec);
    void hide();
    void setMargin(int x, int y);
    void setPadding(int x, int y);
    void setBackgroundColor(const QColor &color);
    void setTextColor(int rgb);

    // The view on show, or null.
    ZoToastView *view() const { return _view; }
    bool isTimerActive() const;

private slots:
    void _invokeTimer();

private:
    // The parent widget may delete the view first.
    QPointer<ZoToastView> _view;
    QTimer *_timer;
    int _marginX = 10;
    int _marginY = 10;
    int _paddingX = 10;
    int _paddingY = 5;
    QColor _backgroundColor{0, 0, 0, 128};
    int _textColor = 0xFFFFFF;
};

#endif
