/*
 * Lets the user pick cameras and a name, and builds a group from them on OK. The left list offers
 * the manager's single-camera entries, and the selected state of its rows decides the total and
 * the new group. The right list repeats the chosen entries with a remove button, so a change must
 * update both the row and removeAdapter, then emit refresh and show the count. setDeviceGroup can
 * fill the dialog from an existing group, but OK builds a new one even then and keeps it in made.
 */
#include "zodevicegroupselectdialog.h"

#include "qlineeditfilter.h"
#include "zodevice.h"
#include "zodevicegroup.h"
#include "zodevicegroupadapters.h"
#include "zodevicemanager.h"
#include "zolanguage.h"
#include "zolistview.h"
#include "zotoast.h"
#include "zoutils.h"
#include "zowidget.h"
#include "zowidgetutils.h"
#include "zoyelmgroupviews.h"

#include <QDebug>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

const char *const kNameSheet =
    "QLineEdit {border:1px solid;border-radius:5px;border-color:rgb(128, 128, 128);"
    "color:rgb(0, 0, 0);background-color: rgb(255, 255, 255); }"
    "QLineEdit:focus {border:1px solid;border-radius:5px;border-color:rgb(128, 128, 128);"
    "color:rgb(0, 0, 0);background-color: rgb(255, 255, 255);}";

void setUpList(ZoListView *list, const char *name) {
    list->setObjectName(name);
    list->setMultiSelect(true);
    list->contentWidget()->setBackgroundColor(0xFFFFFF, 255);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setMargin(10);
    list->setSpacing(10);
}

} // namespace

ZoDeviceGroupSelectDialog::ZoDeviceGroupSelectDialog(QWidget *parent)
    : ZoDialog(parent), selectList(new ZoListView(this)), chosenList(new ZoListView(this)),
      selectAdapter(new ZoDeviceGroupSelectAdapter(this)),
      removeAdapter(new ZoDeviceGroupRemoveAdapter(this)), countLabel(new QLabel(this)),
      nameField(new QLineEdit(this)), okButton(new QPushButton(this)),
      closeButton(new QPushButton(this)), toast(new ZoToast(this)),
      nameFilter(new QLineEditFilter(this)), separator(new ZoWidget(this)) {
    setObjectName("groupSelectDialog");
    setStyleSheet("QDialog{background-color:white; border: 1px solid #CCCCCC;}");

    closeButton->setObjectName("closeButton");
    ZoWidgetUtils::setButtonImages(closeButton, ":/resources/close_normal.png",
                                   ":/resources/close_normal.png", ":/resources/close_hover.png");
    setUpList(selectList, "selectList");
    setUpList(chosenList, "chosenList");
    if (ZoDeviceManager *manager = ZoDeviceManager::instance())
        selectAdapter->setDeviceGroups(manager->singleDeviceGroups());
    selectList->setAdapter(selectAdapter);
    chosenList->setAdapter(removeAdapter);

    countLabel->setObjectName("countLabel");
    countLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    showCount(0);

    const QString placeholder = ZoLanguage::translate("input_name");
    nameField->setObjectName("nameField");
    nameField->setMaxLength(MaxNameLength);
    nameField->setPlaceholderText(placeholder);
    nameField->setStyleSheet(kNameSheet);
    nameFilter->attach(nameField, placeholder);
    // If the highest group id is 4, the suggested name is the word for group followed by 5.
    // textChanged is connected further down, so this text does not pass through
    // _onNameTextChanged.
    nameField->setText(QString("%1%2")
                           .arg(ZoLanguage::translate("group"))
                           .arg(ZoDeviceGroup::getMaxGroupId() + 1));

    separator->setObjectName("separator");
    separator->setBackgroundColor(0xC4C4C4, 255);
    okButton->setObjectName("okButton");
    okButton->setText(ZoLanguage::translate("ok"));
    okButton->setStyleSheet("QPushButton{color:#ffffff;background:#00a7f9;border-radius:15px;};");
    // The OK button lies over the lower part of the right list, so it has to be on top.
    okButton->raise();
    closeButton->raise();

    toast->setBackgroundColor(QColor(0, 0, 0, 224));
    toast->setMargin(25, 25);

    connect(closeButton, &QPushButton::clicked, this,
            &ZoDeviceGroupSelectDialog::_onClickCloseButton);
    connect(okButton, &QPushButton::clicked, this, &ZoDeviceGroupSelectDialog::_onClickOkButton);
    connect(selectList, &ZoListView::clickItemView, this,
            &ZoDeviceGroupSelectDialog::_onClickSelectItemView);
    connect(removeAdapter, &ZoDeviceGroupRemoveAdapter::clickItemViewRemove, this,
            &ZoDeviceGroupSelectDialog::_onClickRemoveButton);
    connect(nameField, &QLineEdit::textChanged, this,
            &ZoDeviceGroupSelectDialog::_onNameTextChanged);

    initGeometry(parent, 482, 396);
    selectList->reload();
    chosenList->reload();
}

ZoDeviceGroupSelectDialog::~ZoDeviceGroupSelectDialog() {
    delete made;
}

// The tests run from the largest count down, so each needs just a lower bound: 14 and more give 5,
// 10 to 13 give 4, 7 to 9 give 2, 5 and 6 give 3, and fewer give 1. The results do not rise with
// the count.
int ZoDeviceGroupSelectDialog::layoutForCount(int n) {
    if (n > 13)
        return 5;
    if (n >= 10)
        return 4;
    if (n >= 7)
        return 2;
    if (n >= 5)
        return 3;
    return 1;
}

void ZoDeviceGroupSelectDialog::resizeEvent(QResizeEvent *event) {
    ZoDialog::resizeEvent(event);
    // At width 482 the half is 241: the left list spans x 1 to 240, the right one 240 to 479, and
    // the separator sits at 240 with width 2. The name field starts at 251 and is 201 wide, so it
    // ends at 452, clear of the close button at 462.
    const int w = width(), h = height();
    countLabel->setGeometry(20, 10, w / 2 - 20, 30);
    nameField->setGeometry(w / 2 + 10, 10, 2 * (w / 2) - w / 2 - 40, 30);
    selectList->setGeometry(1, 50, w / 2 - 2, h - 50);
    chosenList->setGeometry(w / 2 - 1, 50, w / 2 - 2, h - 50);
    separator->setGeometry((w - 2) / 2, 50, 2, h - 50);
    okButton->setGeometry(w - 215, h - 75, 175, 45);
    closeButton->setGeometry(w - 20, 10, 15, 15);
}

int ZoDeviceGroupSelectDialog::selectedCount() const {
    int n = 0;
    for (ZoLVItemView *row : selectList->itemViews())
        n += row->isSelected() ? 1 : 0;
    return n;
}

void ZoDeviceGroupSelectDialog::showCount(int n) {
    countLabel->setText(QString("%1 : %2/%3")
                            .arg(ZoLanguage::translate("watch_the_camera"))
                            .arg(n)
                            .arg(int(MaxDevices)));
}

void ZoDeviceGroupSelectDialog::showToast(const QString &key) {
    toast->show(this, ZoLanguage::translate(key), 0, 2000);
}

// Marks the rows of the group's cameras, finding each by comparing it with the first device of the
// row. A camera without a row is passed over and not counted, so a group of three with one missing
// shows 2. Earlier chosen entries are not cleared, so call it on a fresh dialog.
void ZoDeviceGroupSelectDialog::setDeviceGroup(ZoDeviceGroup *group) {
    if (!group)
        return;
    nameField->setText(group->name());
    int count = 0;
    const QVector<ZoLVItemView *> rows = selectList->itemViews();
    for (ZoDevice *device : group->devices()) {
        for (int i = 0; i < rows.size(); ++i) {
            auto *row = qobject_cast<ZoYELMGroupSelectView *>(rows[i]);
            ZoDevice *first =
                row && row->deviceGroup() ? row->deviceGroup()->firstDevice() : nullptr;
            if (first && device && first->isEqual(device)) {
                selectList->selectIndex(i);
                removeAdapter->addDeviceGroup(row->deviceGroup());
                ++count;
                break;
            }
        }
    }
    emit removeAdapter->refresh();
    showCount(count);
}

void ZoDeviceGroupSelectDialog::_onClickCloseButton(bool) {
    reject();
}

void ZoDeviceGroupSelectDialog::_onClickSelectItemView(ZoLVItemView *itemView) {
    auto *row = qobject_cast<ZoYELMGroupSelectView *>(itemView);
    if (!row)
        return;
    // The count includes the row just clicked. With MaxDevices rows selected, one more takes n
    // over the limit; that row is unselected again, and the early return leaves removeAdapter and
    // the count label as they were.
    const int n = selectedCount();
    if (row->isSelected() && n > MaxDevices) {
        row->setSelected(false);
        showToast("support_16_devices_at_most");
        return;
    }
    if (row->isSelected())
        removeAdapter->addDeviceGroup(row->deviceGroup());
    else
        removeAdapter->removeDeviceGroup(row->deviceGroup());
    emit removeAdapter->refresh();
    showCount(n);
}

// Unselects the matching row on the left before the count is taken, since selectedCount reads the
// rows.
void ZoDeviceGroupSelectDialog::_onClickRemoveButton(ZoYELMGroupRemoveView *view) {
    if (!view)
        return;
    // Read before the refresh, which may give the view another group.
    ZoDeviceGroup *group = view->deviceGroup();
    for (ZoLVItemView *itemView : selectList->itemViews()) {
        auto *row = qobject_cast<ZoYELMGroupSelectView *>(itemView);
        if (row && row->deviceGroup() && row->deviceGroup()->isEqual(group)) {
            row->setSelected(false);
            break;
        }
    }
    removeAdapter->removeDeviceGroup(group);
    emit removeAdapter->refresh();
    showCount(selectedCount());
}

// Limits the display width as well, on top of the field's cap on length. setText calls this slot
// again, and it stops there once the cut text fits.
void ZoDeviceGroupSelectDialog::_onNameTextChanged(const QString &text) {
    if (ZoUtils::displayWidth(text, 2) > MaxNameLength)
        nameField->setText(ZoUtils::leftByWidth(text, 2, MaxNameLength));
}

// Checks the name, then the cameras, and leaves the dialog open on a failure; an empty name gives
// no message. The cameras come in the order of the left list, not of the clicks. Two are enough,
// and five, for example, get layout 3.
void ZoDeviceGroupSelectDialog::_onClickOkButton(bool) {
    const QString name = nameField->text();
    qDebug() << "name = " << name;
    if (name.length() > MaxNameLength) {
        showToast("the_max_length_of_name_is_20_characters");
        return;
    }
    if (name.isEmpty())
        return;
    QVector<ZoDevice *> cameras;
    for (ZoLVItemView *itemView : selectList->itemViews()) {
        auto *row = qobject_cast<ZoYELMGroupSelectView *>(itemView);
        if (!row || !row->isSelected() || !row->deviceGroup())
            continue;
        if (ZoDevice *first = row->deviceGroup()->firstDevice())
            cameras.append(first);
    }
    if (cameras.size() < 2) {
        showToast("select_two_camera_at_least");
        return;
    }
    // Drops a group still held from an earlier OK before the pointer is replaced.
    delete made;
    made = new ZoDeviceGroup(cameras);
    made->setName(name);
    made->layout = layoutForCount(cameras.size());
    accept();
}
