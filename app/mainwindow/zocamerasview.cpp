/*
 * Shows cameras and groups as one list that can be narrowed by mode and by name. ZoCamerasViewUI
 * builds and places the child widgets, while ZoCamerasView connects their signals, keeps the lists
 * and passes clicks on as its own signals with the group behind the row. setDeviceGroups sorts the
 * entries into all, cameras and groups; source() picks one of these by mode, and the filter copies
 * the matches into shown. showShown then hands shown to the adapter and asks for a refresh, so a
 * change to shown reaches the rows through it.
 */
#include "zocamerasview.h"

#include "clicklabel.h"
#include "qlineeditfilter.h"
#include "zodevicegroup.h"
#include "zodevicegroupadapters.h"
#include "zolanguage.h"
#include "zolistview.h"
#include "zowidgetutils.h"
#include "zoyelmgroupviews.h"

#include <QAction>
#include <QDebug>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// The 15px radius is half the 30px height that layoutUi gives the field, so its ends are half
// circles.
const char *const kSearchSheet =
    "QLineEdit {border:1px solid;border-radius:15px;border-color:rgb(128, 128, 128);"
    "color:rgb(0, 0, 0);background-color: rgb(255, 255, 255); }"
    "QLineEdit:focus {border:1px solid;border-radius:15px;border-color:rgb(25, 164, 255);"
    "color:rgb(0, 0, 0);background-color: rgb(255, 255, 255);}"
    "QLineEdit QToolTip{background-color:#ffffff;border:1px;border-color:#888888;"
    "color:#222222;}";

QString tr_(const char *key) {
    return ZoLanguage::translate(key);
}

ClickLabel *makeChoice(QWidget *parent, const char *name) {
    auto *choice = new ClickLabel(parent);
    choice->setObjectName(name);
    choice->setStyleSheet("QLabel{border: 1px solid #CCCCCC;background-color:#ffffff;};");
    choice->setAlignment(Qt::AlignCenter);
    ZoWidgetUtils::setFont(choice, 14);
    choice->hide();
    return choice;
}

// Null when the view is null or not a ZoYELMGroupView, so receivers of the click signals must
// expect a null group.
ZoDeviceGroup *groupOf(ZoLVItemView *itemView) {
    auto *row = qobject_cast<ZoYELMGroupView *>(itemView);
    return row ? row->deviceGroup() : nullptr;
}

} // namespace

// groupAction takes searchField as its parent, so searchField has to be declared before it in the
// class: members are built in the order of declaration.
ZoCamerasViewUI::ZoCamerasViewUI(QWidget *parent)
    : ZoWidget(parent), title(new ClickLabel(this)), arrow(new ClickLabel(this)),
      hint(new QLabel(this)), addButton(new QPushButton(this)), separator(new ZoWidget(this)),
      searchField(new QLineEdit(this)), searchFilter(new QLineEditFilter(this)),
      groupAction(new QAction(searchField)), list(new ZoListView(this)),
      adapter(new ZoDeviceGroupAdapter(this)), firstChoice(makeChoice(this, "firstChoice")),
      secondChoice(makeChoice(this, "secondChoice")) {
    setObjectName("camerasViewUi");
    setBackgroundColor(0xFFFFFF, 255);
    setBorder(1, 0, 0xDFDFDF, 255);

    title->setObjectName("title");
    title->setText(tr_("all_cameras"));
    ZoWidgetUtils::setLabelColor(title, 0x464646);
    ZoWidgetUtils::setFont(title, 14);
    title->setAlignment(Qt::AlignCenter);
    arrow->setObjectName("arrow");
    ZoWidgetUtils::setLabelImage(arrow, ":/resources/drop_down.png");

    hint->setObjectName("hint");
    ZoWidgetUtils::setLabelColor(hint, 0x666666);
    ZoWidgetUtils::setFont(hint, 14);
    hint->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    hint->setWordWrap(true);
    hint->setText(tr_("no_cameras_are_currently_attached_please_bind_the_device_on_the_phone"));
    hint->hide();

    addButton->setObjectName("addButton");
    ZoWidgetUtils::setToolTip(addButton, tr_("add_device"));
    ZoWidgetUtils::setButtonImages(addButton, ":/resources/add_normal.png",
                                   ":/resources/add_hover.png", ":/resources/add_normal.png");
    separator->setObjectName("separator");
    separator->setBackgroundColor(0xDFDFDF, 255);

    searchField->setObjectName("searchField");
    searchField->setPlaceholderText(tr_("live_feed_group"));
    searchField->setStyleSheet(kSearchSheet);
    searchFilter->attach(searchField, tr_("live_feed_group"));
    groupAction->setObjectName("groupAction");
    groupAction->setIcon(QIcon(":/resources/group_normal.png"));
    groupAction->setToolTip(tr_("add_group"));
    searchField->addAction(groupAction, QLineEdit::LeadingPosition);

    list->setObjectName("list");
    list->setAdapter(adapter);
    list->setMargin(5);
    list->setSpacing(5);
}

void ZoCamerasViewUI::resizeEvent(QResizeEvent *event) {
    ZoWidget::resizeEvent(event);
    layoutUi(width(), height());
}

// Works inside a 1-pixel border b. At 200 by 600 the add button starts at x 154, and the list gets
// x 6, y 110, width 188 and height 489, ending at y 599 just above the bottom border.
void ZoCamerasViewUI::layoutUi(int w, int h) {
    const int b = 1;
    title->setGeometry(b, 20, 100, 20);
    arrow->setGeometry(b + 100, 27, 16, 8);
    addButton->setGeometry(w - 45 - b, 20, 20, 20);
    separator->setGeometry(b, 60, w - 2 * b, 1);
    searchField->setGeometry(b + 10, 70, w - 2 * b - 20, 30);
    hint->setGeometry(b + 5, 110, w - 2 * b - 10, h - b - 110);
    list->setGeometry(b + 5, 110, w - 2 * b - 10, h - b - 110);
    // isHidden() reports an explicit hide() and stays false after show() even while the parent is
    // not on screen, when isVisible() would be false too.
    if (!firstChoice->isHidden()) {
        firstChoice->setGeometry(b + 10, 50, w - 2 * b - 20, 30);
        // Starts at 79, not 80, so that the two 1px borders overlap into one line.
        secondChoice->setGeometry(b + 10, 79, w - 2 * b - 20, 30);
    } else {
        firstChoice->setGeometry(0, 0, 0, 0);
        secondChoice->setGeometry(0, 0, 0, 0);
    }
}

// Each label carries the mode it stands for in its value, which the click handler reads back. Both
// are raised because they cover the separator and the search field, and the layout runs after
// show() since it gives hidden labels an empty rectangle.
void ZoCamerasViewUI::showListChoices(const QString &first, const QString &second, int firstValue,
                                      int secondValue) {
    firstChoice->setText(first);
    firstChoice->setValue(firstValue);
    secondChoice->setText(second);
    secondChoice->setValue(secondValue);
    firstChoice->show();
    secondChoice->show();
    firstChoice->raise();
    secondChoice->raise();
    layoutUi(width(), height());
}

void ZoCamerasViewUI::hideListChoices() {
    firstChoice->hide();
    secondChoice->hide();
    layoutUi(width(), height());
}

bool ZoCamerasViewUI::isListChoicesVisible() const {
    return !firstChoice->isHidden();
}

ZoCamerasView::ZoCamerasView(QWidget *parent) : QWidget(parent), ui(new ZoCamerasViewUI(this)) {
    setObjectName("camerasView");
    connect(ui->list, &ZoListView::rightClickItemView, this, &ZoCamerasView::_onRightClickDevice);
    connect(ui->list, &ZoListView::clickItemView, this, &ZoCamerasView::_onClickDevice);
    connect(ui->list, &ZoListView::doubleClickItemView, this, &ZoCamerasView::_onDoubleClickDevice);
    connect(ui->adapter, &ZoDeviceGroupAdapter::clickEditButton, this,
            &ZoCamerasView::_onClickAdapterEditButton);
    connect(ui->addButton, &QPushButton::clicked, this, &ZoCamerasView::_onClickAddDevice);
    connect(ui->groupAction, &QAction::triggered, this, &ZoCamerasView::_onClickGroup);
    // textChanged also fires for changes made in code, so clear() in this class runs the filter
    // too if there was text.
    connect(ui->searchField, &QLineEdit::textChanged, this,
            &ZoCamerasView::_onGroupFilterEndedEdit);
    connect(ui->title, &ClickLabel::click, this, &ZoCamerasView::_onClickTitleLabel);
    connect(ui->arrow, &ClickLabel::click, this, &ZoCamerasView::_onClickTitleLabel);
    connect(ui->firstChoice, &ClickLabel::click, this, &ZoCamerasView::_onClickListLabel);
    connect(ui->secondChoice, &ClickLabel::click, this, &ZoCamerasView::_onClickListLabel);
}

void ZoCamerasView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    ui->setGeometry(0, 0, width(), height());
}

// The adapter just stores a copy of the list, so the refresh signal has to follow.
void ZoCamerasView::showShown() {
    ui->adapter->setDeviceGroups(shown);
    emit ui->adapter->refresh();
}

// Copies the pointers and shows the whole list whatever the mode; applyListMode narrows it to the
// mode in force. An empty list swaps the rows for the hint.
void ZoCamerasView::setDeviceGroups(const QVector<ZoDeviceGroup *> &list) {
    // Clearing the field filters the old lists; they are replaced next.
    ui->searchField->clear();
    all.clear();
    cameras.clear();
    groups.clear();
    shown.clear();
    for (ZoDeviceGroup *g : list) {
        all.append(g);
        shown.append(g);
        (g->type == ZoDeviceGroup::Group ? groups : cameras).append(g);
    }
    showShown();
    const bool empty = ui->adapter->count() == 0;
    ui->hint->setVisible(empty);
    ui->list->setVisible(!empty);
}

void ZoCamerasView::applyListMode() {
    shown = source();
    showShown();
    const bool empty = ui->adapter->count() == 0;
    ui->hint->setVisible(empty);
    ui->list->setVisible(!empty);
}

// Matches by isEqual, not by pointer, among the rows now in the adapter: with rows A, B and C, an
// update of B refreshes index 1. The index stays -1, and is passed on like that, for a null group
// or one that is filtered out.
void ZoCamerasView::updateDeviceGroup(ZoDeviceGroup *group) {
    int index = -1;
    const QVector<ZoDeviceGroup *> &rows = ui->adapter->deviceGroups();
    for (int i = 0; i < rows.size() && group; ++i) {
        if (rows[i]->isEqual(group)) {
            index = i;
            break;
        }
    }
    qDebug("update index (%d)", index);
    ui->list->refreshItemView(index);
}

void ZoCamerasView::refresh() {
    emit ui->adapter->refresh();
}

// A value other than CamerasMode or GroupsMode gives the whole list. The reference is never to
// shown, so the filter can empty shown while reading from it.
const QVector<ZoDeviceGroup *> &ZoCamerasView::source() const {
    if (mode == CamerasMode)
        return cameras;
    if (mode == GroupsMode)
        return groups;
    return all;
}

// Clearing the field while the old mode still holds may filter the old list once, and the
// assignment of shown below replaces that result. The assignment is needed in any case, as
// clearing an already empty field sends no textChanged.
void ZoCamerasView::setListMode(int newMode) {
    ui->searchField->clear();
    mode = newMode;
    if (mode == CamerasMode)
        ui->title->setText(tr_("device_list"));
    else if (mode == GroupsMode)
        ui->title->setText(tr_("group_list"));
    else
        ui->title->setText(tr_("all_cameras"));
    shown = source();
    showShown();
}

void ZoCamerasView::_onRightClickDevice(ZoLVItemView *itemView, int x, int y) {
    emit rightClickDevice(groupOf(itemView), x, y);
}

void ZoCamerasView::_onClickDevice(ZoLVItemView *itemView) {
    emit clickDevice(groupOf(itemView));
}

void ZoCamerasView::_onDoubleClickDevice(ZoLVItemView *itemView) {
    emit doubleClickDevice(groupOf(itemView));
}

void ZoCamerasView::_onClickAdapterEditButton(ZoLVItemView *itemView) {
    emit clickDeviceEdit(groupOf(itemView));
}

void ZoCamerasView::_onClickAddDevice(bool) {
    emit clickAddDevice();
}

void ZoCamerasView::_onClickGroup(bool) {
    emit clickAddGroup();
}

// Ignores case and looks for the text anywhere in the name: "cam" keeps "Front Camera". It starts
// from source() rather than shown, so deleting a letter brings entries back; an empty filter keeps
// everything.
void ZoCamerasView::_onGroupFilterEndedEdit(const QString &filter) {
    qDebug() << "filter -> " << filter;
    const QString needle = filter.toLower();
    shown.clear();
    for (ZoDeviceGroup *g : source()) {
        if (needle.isEmpty() || g->name().toLower().contains(needle))
            shown.append(g);
    }
    showShown();
}

// A click on the title or arrow toggles the choices, which are the two modes not in force. In
// CamerasMode the labels carry 0 and 2, for AllMode and GroupsMode.
void ZoCamerasView::_onClickTitleLabel() {
    if (ui->isListChoicesVisible()) {
        ui->hideListChoices();
        return;
    }
    if (mode == CamerasMode)
        ui->showListChoices(tr_("all_cameras"), tr_("group_list"), AllMode, GroupsMode);
    else if (mode == GroupsMode)
        ui->showListChoices(tr_("all_cameras"), tr_("device_list"), AllMode, CamerasMode);
    else
        ui->showListChoices(tr_("group_list"), tr_("device_list"), GroupsMode, CamerasMode);
}

// Serves both labels; sender() tells which one was clicked and is null when the slot is called
// directly, in which case nothing happens.
void ZoCamerasView::_onClickListLabel() {
    auto *choice = qobject_cast<ClickLabel *>(sender());
    if (!choice)
        return;
    ui->hideListChoices();
    setListMode(choice->value());
}
