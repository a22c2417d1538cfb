/*
 * Builds the common look of the flow dialogs and places animation and text by hand, again on each
 * resize, instead of through a layout.
 */
#include "zoworkdialog.h"

#include "zolanguage.h"
#include "zoloadingview.h"
#include "zowidgetutils.h"

#include <QLabel>

ZoWorkDialog::ZoWorkDialog(QWidget *parent, const char *textKey)
    : ZoDialog(parent), loading(new ZoLoadingView(this)), label(new QLabel(this)) {
    setStyleSheet("QDialog{background-color:#ffffff; border: 1px solid #CCCCCC;}");
    loading->setObjectName("loadingView");
    label->setObjectName("label");
    label->setAlignment(Qt::AlignCenter);
    label->setText(ZoLanguage::translate(textKey));
    label->setStyleSheet("QColor{color:black;};");
    ZoWidgetUtils::setFont(label, 15);
    setMinimumSize(300, 280);
    initGeometry(parent, 300, 280);
}

void ZoWorkDialog::resizeEvent(QResizeEvent *event) {
    ZoDialog::resizeEvent(event);
    const int w = width(), h = height();
    // At 300 x 280 the animation lands at (100, 50) and the text at (50, 200), ending at 230,
    // which leaves the lowest 50 for a subclass's button.
    loading->setGeometry((w - 100) / 2, (h - 180) / 2, 100, 100);
    label->setGeometry((w - 200) / 2, h - 80, 200, 30);
}
