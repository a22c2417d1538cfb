/*
 * Shows text in a browser that is kept as large as the scroll area, so long text scrolls inside
 * the browser.
 */
#include "zoscrolllabel.h"

#include <QTextBrowser>

ZoScrollLabel::ZoScrollLabel(QWidget *parent) : QScrollArea(parent), _browser(new QTextBrowser) {
    setFrameShape(QFrame::NoFrame);
    // Takes ownership of the browser, which was created without a parent.
    setWidget(_browser);
    setWidgetResizable(true);
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setStyleSheet("QScrollArea{background-color:#ffffff;};");
    _browser->setStyleSheet("QLabel{background-color:#ffffff;};");
    _browser->setContentsMargins(5, 5, 5, 5);
}

void ZoScrollLabel::setText(const QString &text) {
    _browser->setText(text);
}

void ZoScrollLabel::resizeEvent(QResizeEvent *event) {
    QScrollArea::resizeEvent(event);
    _browser->setGeometry(0, 0, width(), height());
}
