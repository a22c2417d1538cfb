/*
 * Lays out two columns of entries and turns their clicks into clickHelp() and clickLanguage(). The
 * language entry only opens or closes the second column; the other three close it, clear the
 * language entry's highlight and then emit, so receivers find the menu already folded. A click
 * doesn't move the mark between the two languages; setCurrentLanguage() does.
 */
#include "zomenuview.h"

#include "zolanguage.h"
#include "zomenulabel.h"

ZoMenuView::ZoMenuView(QWidget *parent)
    : QWidget(parent), _help(new ZoMenuLabel(this)), _language(new ZoMenuLabel(this)),
      _english(new ZoMenuLabel(this)), _chinese(new ZoMenuLabel(this)) {
    _help->setText(ZoLanguage::translate("user_manual"));
    _help->setArrowVisible(false);
    _help->setRadius(2, 0, 2, 0);
    _language->setText(ZoLanguage::translate("language"));
    _language->setRadius(0, 2, 0, 2);
    _english->setText(ZoLanguage::translate("english"));
    _english->setAlignment(Qt::AlignCenter);
    _english->setArrowVisible(false);
    _english->setRadius(2, 0, 2, 0);
    _chinese->setText(ZoLanguage::translate("chinese"));
    _chinese->setAlignment(Qt::AlignCenter);
    _chinese->setArrowVisible(false);
    _chinese->setRadius(0, 2, 0, 2);
    for (ZoMenuLabel *item : {_help, _language, _english, _chinese})
        item->setMouseTracking(false);
    _language->setSelected(false);
    // Hiding these children explicitly keeps them hidden when the menu itself is shown.
    hideLanguageItems();

    connect(_help, &ZoMenuLabel::click, this, &ZoMenuView::_onClickHelp);
    connect(_language, &ZoMenuLabel::click, this, &ZoMenuView::_onClickLanguage);
    connect(_english, &ZoMenuLabel::click, this, &ZoMenuView::_onClickEnglish);
    connect(_chinese, &ZoMenuLabel::click, this, &ZoMenuView::_onClickChinese);
}

// Any name other than "chinese" marks English, so exactly one of the two is marked after a call.
void ZoMenuView::setCurrentLanguage(const QString &language) {
    const bool chinese = language == QLatin1String("chinese");
    _chinese->setSelected(chinese);
    _english->setSelected(!chinese);
}

void ZoMenuView::showLanguageItems() {
    _english->setVisible(true);
    _chinese->setVisible(true);
}

void ZoMenuView::hideLanguageItems() {
    _english->setVisible(false);
    _chinese->setVisible(false);
}

bool ZoMenuView::isLanguageItemsVisible() const {
    // What was asked, also while the menu itself is hidden.
    return !_english->isHidden();
}

// The point must be in the coordinates of the widget's parent, as geometry() is, and widget must
// not be null. For a label at (0, 25) of 104 by 25, x runs from 0 to below 103 and y from 25 to
// below 49.
bool ZoMenuView::contains(QWidget *widget, const QPointF &point) {
    const QRect r = widget->geometry();
    return point.x() >= r.x() && point.x() < r.x() + r.width() - 1 && point.y() >= r.y() &&
           point.y() < r.y() + r.height() - 1;
}

void ZoMenuView::mouseMoveEvent(QMouseEvent *event) {
    QWidget::mouseMoveEvent(event);
}

void ZoMenuView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Positions are fixed and ignore the menu's size: the four entries need 210 by 75. The second
    // column starts 2 pixels right of the first, with English level with the language entry.
    _help->setGeometry(0, 0, 104, 25);
    _language->setGeometry(0, 25, 104, 25);
    _english->setGeometry(106, 25, 104, 25);
    _chinese->setGeometry(106, 50, 104, 25);
}

void ZoMenuView::_onClickHelp() {
    hideLanguageItems();
    _language->setSelected(false);
    emit clickHelp();
}

void ZoMenuView::_onClickLanguage() {
    if (isLanguageItemsVisible()) {
        hideLanguageItems();
        _language->setSelected(false);
    } else {
        showLanguageItems();
        _language->setSelected(true);
    }
}

void ZoMenuView::_onClickEnglish() {
    hideLanguageItems();
    _language->setSelected(false);
    emit clickLanguage(QStringLiteral("english"));
}

void ZoMenuView::_onClickChinese() {
    hideLanguageItems();
    _language->setSelected(false);
    emit clickLanguage(QStringLiteral("chinese"));
}
