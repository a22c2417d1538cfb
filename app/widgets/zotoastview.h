#ifndef ZOTOASTVIEW_H
#define ZOTOASTVIEW_H

#include "zowidget.h"

class QLabel;

// The dark box of a toast: one line of text inside a padding.
class ZoToastView : public ZoWidget {
    Q_OBJECT
public:
    ZoToastView(QWidget *parent, const QString &text);

    void setPadding(int x, int y);
    // Resizes the box to its label plus twice the padding.
    void fitToLabel();
    QLabel *label() const { return _label; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QLabel *_label;
    int _paddingX = 10;
    int _paddingY = 5;
};

#endif
