/*
 * Covers the widget's area with a guide picture in the current language and a button in the
 * middle. The constructor builds the children and resizeEvent places them again for each new size.
 * A click is only passed on as clickOkButton: nothing here hides or deletes the view, so that is
 * left to whoever receives the signal.
 */
#include "zoguideview.h"

#include "zolanguage.h"
#include "zowidgetutils.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTextBrowser>

ZoGuideView::ZoGuideView(QWidget *parent)
    : ZoWidget(parent), picture(new QLabel(this)), text(new QTextBrowser(this)),
      okButton(new QPushButton(this)) {
    setObjectName("guideView");
    setBackgroundColor(0x000000, 128);
    picture->setObjectName("guidePicture");
    picture->setScaledContents(true);
    // The language is read once, so an existing view keeps its picture when the language changes.
    picture->setPixmap(QPixmap(ZoLanguage::language() == "chinese"
                                   ? ":/resources/home_guide_cn.png"
                                   : ":/resources/home_guide_en.png"));
    text->setObjectName("guideText");
    text->setStyleSheet("QTextBrowser{background-color:#00000000;border-width:0;"
                        "border-style:outset;color:#ffffff;};");
    text->setAlignment(Qt::AlignCenter);
    text->setFont(ZoWidgetUtils::font(14));
    okButton->setObjectName("guideOkButton");
    okButton->setText(ZoLanguage::translate("i_known"));
    okButton->setFont(ZoWidgetUtils::font(14));
    okButton->setStyleSheet("QPushButton{background:#19a4ff;border-radius:5px;color:#ffffff;};");
    connect(okButton, &QPushButton::clicked, this, &ZoGuideView::_onClickOKButton);
}

void ZoGuideView::resizeEvent(QResizeEvent *event) {
    ZoWidget::resizeEvent(event);
    picture->setGeometry(0, 0, width(), height());
    // An empty rectangle: the text browser exists but takes no room.
    text->setGeometry(0, 0, 0, 0);
    // Centred by whole-number division: a view of 800 by 600 puts the button at 360, 287.
    okButton->setGeometry((width() - 80) / 2, (height() - 25) / 2, 80, 25);
}

void ZoGuideView::_onClickOKButton(bool) {
    emit clickOkButton();
}
