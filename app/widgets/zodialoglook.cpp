/*
 * Supplies the style sheets, child widget factories and fixed pixel positions from which the
 * dialogs are built. The make functions parent each widget to the dialog, so Qt deletes it with
 * the dialog, but they leave placing to the caller. The place functions hold no state and compute
 * from the given dialog size, so they can be called again at each resize.
 */
#include "zodialoglook.h"

#include "zolanguage.h"
#include "zowidgetutils.h"

#include <QLabel>
#include <QPushButton>

namespace ZoDialogLook {

// The QDialog selector keeps the border off child labels and buttons, which also inherit their
// parent's sheet.
const char *const dialogSheet = "QDialog{background-color:white; border: 1px solid #CCCCCC;}";
const char *const inputDialogSheet =
    "QDialog{background-color:#ffffff; border: 1px solid #CCCCCC;}";
const char *const blueButtonSheet =
    "QPushButton{background:#19a4ff;border-radius:5px;color:#ffffff;}";
const char *const whiteButtonSheet =
    "QPushButton{background:#ffffff;border-radius:5px;color:#19a4ff;border: 1px solid #19a4ff;}";
const char *const closeNormalImage = ":/resources/close_normal.png";
const char *const closeHoverImage = ":/resources/close_hover.png";

QPushButton *makeCloseButton(QWidget *dialog) {
    auto *button = new QPushButton(dialog);
    button->resize(15, 15);
    ZoWidgetUtils::setButtonImages(button, closeNormalImage, closeNormalImage, closeHoverImage);
    return button;
}

void placeCloseButton(QPushButton *button, int dialogWidth) {
    // The offset of 30 is the button's 15 plus a right margin of 15: a dialog 482 wide puts it at
    // x 452.
    button->setGeometry(dialogWidth - 30, 15, 15, 15);
}

QPushButton *makeButton(QWidget *dialog, const char *key, const char *sheet, int pixelSize) {
    auto *button = new QPushButton(ZoLanguage::translate(key), dialog);
    button->setStyleSheet(sheet);
    ZoWidgetUtils::setFont(button, pixelSize);
    return button;
}

QLabel *makeLabel(QWidget *dialog, int pixelSize, Qt::Alignment alignment, bool wordWrap) {
    auto *label = new QLabel(dialog);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(alignment);
    label->setWordWrap(wordWrap);
    if (pixelSize > 0)
        ZoWidgetUtils::setFont(label, pixelSize);
    return label;
}

// Fits the label to its text; a dialog that lays labels out in resizeEvent() replaces this size
// there.
void setLabelText(QLabel *label, const QString &text) {
    label->setText(text);
    label->adjustSize();
}

QLabel *makeTitleLabel(QWidget *dialog) {
    return makeLabel(dialog, 18, Qt::AlignCenter, true);
}

QLabel *makeTextLabel(QWidget *dialog) {
    return makeLabel(dialog, 15, Qt::AlignHCenter | Qt::AlignTop, true);
}

void placeMessageLabels(QLabel *title, QLabel *text, int dialogWidth) {
    // The title ends at y 125 and the text starts at 138. Both keep equal side margins, 15 and 20,
    // at whatever width.
    title->setGeometry(15, 80, dialogWidth - 30, 45);
    text->setGeometry(20, 138, dialogWidth - 40, 45);
}

void placeButtonPair(QPushButton *left, QPushButton *right, int dialogHeight) {
    // The x positions are fixed: 40 to 224 and 256 to 440, which looks centred just for dialogs
    // about 480 wide. The y follows the height: 354 gives 250, leaving 50 below the buttons.
    left->setGeometry(40, dialogHeight - 104, 184, 54);
    right->setGeometry(256, dialogHeight - 104, 184, 54);
}

} // namespace ZoDialogLook
