/*
 * Builds the device code page and passes what the user enters outward in two steps. The inner
 * widget owns the field and turns a click on the search icon into clickSearch and the Return key
 * into addDevice; the outer view repeats both as its own signals. Nothing here checks the code, so
 * receivers must cope with empty text.
 */
#include "zodevicesearchview.h"

#include "qlineeditfilter.h"
#include "zolanguage.h"
#include "zowidgetutils.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>

namespace {

// The two rules differ in the border colour alone, which marks the focused field.
const char *const kCodeSheet =
    "QLineEdit {border:1px solid;border-radius:15px;border-color:rgb(128, 128, 128);"
    "color:rgb(0, 0, 0);background-color: rgb(255, 255, 255); }"
    "QLineEdit:focus {border:1px solid;border-radius:15px;border-color:rgb(25, 164, 255);"
    "color:rgb(0, 0, 0);background-color: rgb(255, 255, 255);}";

} // namespace

// Both actions take codeField as parent, so the field must be declared before them in the class:
// members are built in that order.
ZoDeviceSearchViewUI::ZoDeviceSearchViewUI(QWidget *parent)
    : ZoWidget(parent), background(new QLabel(this)), cartoon(new QLabel(this)),
      welcome(new QLabel(this)), codeField(new QLineEdit(this)),
      leadingAction(new QAction(codeField)), searchAction(new QAction(codeField)),
      filter(new QLineEditFilter(this)) {
    setObjectName("searchViewUi");
    setBackgroundColor(0xFFFFFF, 255);
    background->setObjectName("background");
    cartoon->setObjectName("cartoon");
    cartoon->setPixmap(QPixmap(":/resources/camera_cartoon.png"));
    // The cartoon and the welcome text start hidden but are still laid out on each resize, so they
    // can be shown at any time.
    cartoon->hide();
    welcome->setObjectName("welcome");
    welcome->setText(ZoLanguage::translate("welcome_to_pc_version_quorral_camera"));
    ZoWidgetUtils::setFont(welcome, 20);
    welcome->setAlignment(Qt::AlignCenter);
    welcome->hide();

    const QString placeholder = ZoLanguage::translate("please_input_device_code");
    codeField->setObjectName("codeField");
    codeField->setPlaceholderText(placeholder);
    codeField->setStyleSheet(kCodeSheet);
    // The field takes focus from a click, not from the Tab key.
    codeField->setFocusPolicy(Qt::ClickFocus);
    filter->attach(codeField, placeholder);
    leadingAction->setObjectName("leadingAction");
    leadingAction->setIcon(QIcon(":/resources/input_normal.png"));
    codeField->addAction(leadingAction, QLineEdit::LeadingPosition);
    searchAction->setObjectName("searchAction");
    searchAction->setIcon(QIcon(":/resources/search_normal.png"));
    codeField->addAction(searchAction, QLineEdit::TrailingPosition);

    connect(searchAction, &QAction::triggered, this, &ZoDeviceSearchViewUI::_onClickSearchAction);
    connect(codeField, &QLineEdit::returnPressed, this, &ZoDeviceSearchViewUI::_onEditEnded);
}

void ZoDeviceSearchViewUI::resizeEvent(QResizeEvent *event) {
    ZoWidget::resizeEvent(event);
    const int w = width(), h = height();
    background->setGeometry(0, 0, w, h);
    // Expanding keeps the picture's proportions and covers the whole page; what sticks out is cut
    // off by the label.
    background->setPixmap(
        QPixmap(":/resources/home_bg.png")
            .scaled(w, h, Qt::KeepAspectRatioByExpanding, Qt::FastTransformation));
    cartoon->setGeometry((w - 360) / 2, (h - 285) / 2, 360, 285);
    // At 1000 by 600 the cartoon sits at (320, 157), b is 441, its last pixel row, and the text
    // starts at 449.
    const int b = cartoon->y() + cartoon->height() - 1;
    welcome->setGeometry(0, b + 8, w, 30);
    codeField->setGeometry(w - 300, 40, 270, 30);
}

void ZoDeviceSearchViewUI::_onClickSearchAction(bool) {
    emit clickSearch(codeField->text());
}

// Runs on Return or Enter; leaving the field does not trigger it.
void ZoDeviceSearchViewUI::_onEditEnded() {
    emit addDevice(codeField->text());
}

ZoDeviceSearchView::ZoDeviceSearchView(QWidget *parent)
    : QWidget(parent), ui(new ZoDeviceSearchViewUI(this)) {
    setObjectName("searchView");
    connect(ui, &ZoDeviceSearchViewUI::clickSearch, this, &ZoDeviceSearchView::_onClickUISearch);
    connect(ui, &ZoDeviceSearchViewUI::addDevice, this, &ZoDeviceSearchView::_onAddDevice);
}

void ZoDeviceSearchView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    ui->setGeometry(0, 0, width(), height());
}

void ZoDeviceSearchView::clearCode() {
    // Clearing from code emits neither clickSearch nor addDevice.
    ui->codeField->clear();
}
