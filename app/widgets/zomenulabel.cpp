/*
 * Draws a menu entry's rounded background by hand and leaves text, arrow and separator to child
 * widgets. A resize places the children, a paint builds the outline from the stored radii and the
 * selected flag, and a mouse release becomes click(). A click doesn't change the selection; that
 * takes a call to setSelected().
 */
#include "zomenulabel.h"

#include "zowidget.h"
#include "zowidgetutils.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

const char *const ZoMenuLabel::arrowImage = ":/resources/list_drop_down.png";

ZoMenuLabel::ZoMenuLabel(QWidget *parent)
    : QWidget(parent), _textLabel(new QLabel(this)), _arrowLabel(new QLabel(this)),
      _separator(new ZoWidget(this)) {
    // Plain text keeps markup characters in a caption from being interpreted.
    _textLabel->setTextFormat(Qt::PlainText);
    _textLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _textLabel->setFont(ZoWidgetUtils::font(12));
    ZoWidgetUtils::setLabelColor(_textLabel, 0x666666);
    _arrowLabel->setPixmap(QPixmap(arrowImage));
    _separator->setBackgroundColor(0xDDDDDD, 255);
}

void ZoMenuLabel::setSelected(bool selected) {
    _selected = selected;
    update();
}

void ZoMenuLabel::setText(const QString &text) {
    _textLabel->setText(text);
}

QString ZoMenuLabel::text() const {
    return _textLabel->text();
}

void ZoMenuLabel::setAlignment(Qt::Alignment alignment) {
    _textLabel->setAlignment(alignment);
}

// The left side comes first, then the right: (2, 0, 2, 0) rounds both top corners.
void ZoMenuLabel::setRadius(int topLeft, int bottomLeft, int topRight, int bottomRight) {
    _topLeft = topLeft;
    _bottomLeft = bottomLeft;
    _topRight = topRight;
    _bottomRight = bottomRight;
    update();
}

void ZoMenuLabel::setArrowVisible(bool visible) {
    _arrowLabel->setVisible(visible);
}

void ZoMenuLabel::mouseReleaseEvent(QMouseEvent *event) {
    QWidget::mouseReleaseEvent(event);
    qDebug("click");
    emit click();
}

void ZoMenuLabel::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    const int w = width();
    const int h = height();
    // At 104 by 25 the text spans x 10 to 94, the arrow sits at (94, 10) and the separator fills
    // row 24.
    _textLabel->setGeometry(10, 0, w - 20, h);
    _arrowLabel->setGeometry(w - 10, (h - 5) / 2, 5, 5);
    _separator->setGeometry(0, h - 1, w, 1);
}

void ZoMenuLabel::paintEvent(QPaintEvent *) {
    const int w = width();
    const int h = height();
    const int r1 = _topLeft, r2 = _bottomLeft, r3 = _topRight, r4 = _bottomRight;
    QPainterPath path;
    // The outline runs counterclockwise from the top edge. An arc's box is twice its radius wide:
    // with r1 = 2 the box (0, 0, 4, 4) is followed from 90 degrees over 90 more, from (2, 0) to
    // (0, 2). A zero radius skips the arc and leaves a square corner.
    path.moveTo(r1, 0);
    if (r1 > 0)
        path.arcTo(0, 0, 2 * r1, 2 * r1, 90, 90);
    path.lineTo(0, h - r2);
    if (r2 > 0)
        path.arcTo(0, h - 2 * r2, 2 * r2, 2 * r2, 180, 90);
    path.lineTo(w - r4, h);
    if (r4 > 0)
        path.arcTo(w - 2 * r4, h - 2 * r4, 2 * r4, 2 * r4, 270, 90);
    path.lineTo(w, r3);
    if (r3 > 0)
        path.arcTo(w - 2 * r3, 0, 2 * r3, 2 * r3, 0, 90);
    path.lineTo(r1, 0);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_selected ? QColor(238, 238, 238, 255) : QColor(255, 255, 255, 255));
    painter.drawPath(path);
}
