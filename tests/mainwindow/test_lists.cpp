// The camera list, the entry page, the group dialog and the pop menu.
#include "mainwindow_test_support.h"

#include "clicklabel.h"
#include "zocamerasview.h"
#include "zodevice.h"
#include "zodevicegroupadapters.h"
#include "zodevicegrouppopmenu.h"
#include "zodevicegroupselectdialog.h"
#include "zodeviceitemdelegate.h"
#include "zodevicemanager.h"
#include "zodevicesearchview.h"
#include "zolanguage.h"
#include "zolistview.h"
#include "zonames.h"
#include "zotoast.h"
#include "zoyelmdeviceadddialog.h"
#include "zoyelmgroupviews.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyleOptionButton>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>
#include <QWidget>

using namespace mwtest;

namespace {

QStringList namesOf(const QVector<ZoDeviceGroup *> &groups) {
    QStringList names;
    for (ZoDeviceGroup *g : groups)
        names << g->name();
    return names;
}

// Rows come in the order of shownGroups(). Fetch them again after a change of mode or an update
// instead of keeping the pointers. A row of another class would give null.
QVector<ZoYELMGroupView *> rowsOf(ZoCamerasView &view) {
    QVector<ZoYELMGroupView *> rows;
    for (ZoLVItemView *v : view.viewUi()->list->itemViews())
        rows << qobject_cast<ZoYELMGroupView *>(v);
    return rows;
}

// Fixture for the camera list: four cameras that never connect and one group of two of them. The
// list reads Yard, Camera1234, my CAM, Garden, Webcam from the top, and the tests address rows by
// these positions.
class ListTest : public ManagerTest {
protected:
    void SetUp() override {
        // The base class comes first, since adding cameras needs the manager it sets up.
        ManagerTest::SetUp();
        // Added last comes first (each new entry goes to the top).
        webcam = addFakeCamera("FAKECAM0000000000003", "Webcam");
        addFakeCamera("FAKECAM0000000000004", "Garden");
        mycam = addFakeCamera("FAKECAM0000000000002", "my CAM");
        camera = addFakeCamera("FAKECAM0000000000001", "Camera1234");
        addGroupOf({camera, mycam}, "Yard");
        view.resize(210, 700);
        view.show();
        view.setDeviceGroups(ZoDeviceManager::instance()->groups());
    }
    ZoDevice *camera = nullptr, *mycam = nullptr, *webcam = nullptr;
    // Built with the fixture, before SetUp runs, and destroyed after TearDown, so it exists both
    // before and after the manager of the case.
    ZoCamerasView view;
};

// Mode 0 shows all entries, 1 the cameras and 2 the groups. The filter finds a part of the entry's
// own name in either case: "YA" finds Yard, while "cam" does not, although Yard holds Camera1234.
TEST_F(ListTest, ModesAndFilter) {
    struct Case {
        int mode;
        const char *filter;
        QStringList shown;
    } cases[] = {
        {0, "", {"Yard", "Camera1234", "my CAM", "Garden", "Webcam"}},
        {0, "cam", {"Camera1234", "my CAM", "Webcam"}},
        {0, "YA", {"Yard"}},
        {0, "nothing", {}},
        {1, "", {"Camera1234", "my CAM", "Garden", "Webcam"}},
        {1, "yard", {}},
        {2, "", {"Yard"}},
        {2, "cam", {}},
    };
    for (const Case &c : cases) {
        // Changing the mode also clears the search text, so no filter carries over from the case
        // before.
        view.setListMode(c.mode);
        EXPECT_TRUE(view.viewUi()->searchField->text().isEmpty());
        // Setting an empty field to an empty text emits no change, so the cases without a filter
        // check what the mode alone shows.
        view.viewUi()->searchField->setText(c.filter);
        EXPECT_EQ(namesOf(view.shownGroups()), c.shown) << c.mode << " " << c.filter;
        EXPECT_EQ(view.viewUi()->adapter->count(), c.shown.size());
    }
    // A filter that matches nothing leaves the (empty) list showing.
    EXPECT_FALSE(view.viewUi()->list->isHidden());
    // A reload shows everything whatever the mode.
    view.setListMode(2);
    view.setDeviceGroups(ZoDeviceManager::instance()->groups());
    EXPECT_EQ(view.shownGroups().size(), 5);
    // The title still names mode 2 although all five entries are listed: a reload bypasses the
    // mode without resetting it.
    EXPECT_EQ(view.viewUi()->title->text(), "Group list");
}

// The two choices are the modes other than the current one, and each carries its mode as its
// value.
TEST_F(ListTest, ModeChoices) {
    struct Case {
        int mode;
        const char *title, *first, *second;
        int firstValue, secondValue;
    } cases[] = {
        {0, "All cameras", "Group list", "Device list", 2, 1},
        {1, "Device list", "All cameras", "Group list", 0, 2},
        {2, "Group list", "All cameras", "Device list", 0, 1},
    };
    ZoCamerasViewUI *ui = view.viewUi();
    for (const Case &c : cases) {
        view.setListMode(c.mode);
        EXPECT_EQ(ui->title->text(), c.title);
        // The label's click is a signal, so emitting it stands in for a mouse press and reaches
        // the connected slots directly.
        emit ui->title->click();
        ASSERT_TRUE(ui->isListChoicesVisible());
        EXPECT_EQ(ui->firstChoice->text(), c.first);
        EXPECT_EQ(ui->secondChoice->text(), c.second);
        EXPECT_EQ(ui->firstChoice->value(), c.firstValue);
        EXPECT_EQ(ui->secondChoice->value(), c.secondValue);
        // In the 210 pixel wide view, 11 on the left and a width of 188 leave 11 on the right.
        EXPECT_EQ(ui->firstChoice->geometry(), QRect(11, 50, 188, 30));
        emit ui->arrow->click();
        EXPECT_FALSE(ui->isListChoicesVisible());
    }
    // Taking a choice applies its mode and closes the choices.
    view.setListMode(0);
    emit ui->title->click();
    emit ui->secondChoice->click();
    // In mode 0 the second choice is the device list, whose value is 1.
    EXPECT_EQ(view.listMode(), 1);
    EXPECT_FALSE(ui->isListChoicesVisible());
}

TEST_F(ListTest, EditButtonAndThumbnail) {
    QVector<ZoYELMGroupView *> rows = rowsOf(view);
    ASSERT_EQ(rows.size(), 5);
    // Group row, camera in the group, camera in none.
    EXPECT_FALSE(rows[0]->editButton()->isHidden());
    // A camera row offers editing when a listed group contains the camera: Camera1234 is in Yard,
    // Garden in row 3 is in none.
    EXPECT_FALSE(rows[1]->editButton()->isHidden());
    EXPECT_TRUE(rows[3]->editButton()->isHidden());
    // The stock picture stands in until the entry has a thumbnail file.
    EXPECT_EQ(rows[1]->thumbSource(), ":/resources/device_bg.png");

    // Only the entries shown are searched for groups.
    view.setListMode(1);
    rows = rowsOf(view);
    // Row 0 is now Camera1234. It is still in Yard, but Yard is not shown in this mode, so the
    // button is hidden.
    EXPECT_TRUE(rows[0]->editButton()->isHidden());

    // A thumbnail file on disk is shown.
    view.setListMode(0);
    ZoDeviceGroup *entry = view.shownGroups()[1];
    const QString thumb = entry->thumbPath();
    QImage picture(320, 180, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(thumb, "JPG"));
    // The file alone changes nothing on screen; the row picks it up when its entry is updated.
    view.updateDeviceGroup(entry);
    EXPECT_EQ(rowsOf(view)[1]->thumbSource(), thumb);
    // The 320 pixel wide picture is scaled down to 160 for the row.
    EXPECT_EQ(rowsOf(view)[1]->thumbLabel()->pixmap(Qt::ReturnByValue).width(), 160);
}

// The hint is for a list given no entries at all, unlike a filter without matches, which leaves
// the empty list in place.
TEST_F(ListTest, EmptyListShowsTheHint) {
    view.setDeviceGroups({});
    EXPECT_FALSE(view.viewUi()->hint->isHidden());
    EXPECT_TRUE(view.viewUi()->list->isHidden());
    view.setDeviceGroups(ZoDeviceManager::instance()->groups());
    EXPECT_TRUE(view.viewUi()->hint->isHidden());
}

TEST_F(ListTest, PopMenuListsGroupsAndEmitsTheChosenOne) {
    ZoDeviceGroup *second = addGroupOf({camera, webcam}, "Porch");
    // With Porch and Yard on top, index 2 is Camera1234, which both groups contain. The result
    // keeps the order of the list, newest first.
    const QVector<ZoDeviceGroup *> holding =
        ZoDeviceManager::instance()->groups()[2]->groupsContaining(
            ZoDeviceManager::instance()->groups());
    ASSERT_EQ(namesOf(holding), (QStringList{"Porch", "Yard"}));
    // The spy stores signal arguments as QVariant, which needs the pointer type registered.
    qRegisterMetaType<ZoDeviceGroup *>();
    ZoDeviceGroupPopMenu pop;
    QSignalSpy chosen(&pop, &ZoDeviceGroupPopMenu::clickDeviceGroup);
    pop.setDeviceGroups(holding);
    // Becomes null when the menu is destroyed, which shows that the second exec() did not keep the
    // first menu.
    QPointer<QMenu> first;
    // exec() blocks in a loop of its own, so whatever closes the menu must be scheduled
    // beforehand. This first round closes it without a choice, and no signal may follow.
    QTimer::singleShot(50, [&] {
        first = pop.menu();
        pop.menu()->close();
    });
    pop.exec(nullptr, QPoint(100, 100));
    EXPECT_EQ(chosen.count(), 0);
    QTimer::singleShot(50, [&] {
        pop.actions()[0]->trigger();
        pop.menu()->close();
    });
    pop.exec(nullptr, QPoint(100, 100));
    // The earlier menu is gone; the new one has one entry per group.
    EXPECT_TRUE(first.isNull());
    // Two and not four: the actions of the first round are not kept beside the new ones.
    EXPECT_EQ(pop.actions().size(), 2);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen[0][0].value<ZoDeviceGroup *>(), second);
}

class GroupDialogTest : public ManagerTest {
protected:
    // Pads the number to 13 digits, so each UID has 20 characters: 3 gives FAKECAM0000000000003.
    // devices is in the order of adding, while the manager lists the newest first.
    void addCameras(int n) {
        for (int i = 0; i < n; ++i)
            devices << addFakeCamera(QString("FAKECAM%1").arg(i, 13, 10, QChar('0')),
                                     QString("Cam%1").arg(i));
    }
    // Calls the list's click handler directly, without a mouse event, so a row need not be
    // scrolled into view. Row i must exist.
    static void clickRow(ZoDeviceGroupSelectDialog &dialog, int i) {
        ZoLVItemView *row = dialog.selectList->itemViews()[i];
        dialog.selectList->onClickItemView(row);
    }
    QVector<ZoDevice *> devices;
};

// Pairs of camera count and expected layout, taken at the ends of each range: 2 to 4 give 1, 5 and
// 6 give 3, 7 to 9 give 2, 10 to 13 give 4, 14 to 16 give 5.
TEST_F(GroupDialogTest, LayoutByCount) {
    addCameras(16);
    const int cases[][2] = {{2, 1}, {4, 1},  {5, 3},  {6, 3},  {7, 2},
                            {9, 2}, {10, 4}, {13, 4}, {14, 5}, {16, 5}};
    for (const auto &c : cases) {
        // A new dialog for each count, so no selection is left from the case before.
        ZoDeviceGroupSelectDialog dialog;
        for (int i = 0; i < c[0]; ++i)
            clickRow(dialog, i);
        EXPECT_EQ(dialog.countLabel->text(),
                  QString("%1 : %2/16").arg(ZoLanguage::translate("watch_the_camera")).arg(c[0]));
        // The dialog is never executed; clicking the button is enough to set its result and build
        // the group.
        dialog.okButton->click();
        ASSERT_EQ(dialog.result(), QDialog::Accepted) << c[0];
        ASSERT_NE(dialog.deviceGroup(), nullptr);
        EXPECT_EQ(dialog.deviceGroup()->layout, c[1]) << c[0];
        EXPECT_EQ(dialog.deviceGroup()->type, int(ZoDeviceGroup::Group));
        EXPECT_EQ(dialog.deviceGroup()->devices().size(), c[0]);
    }
}

TEST_F(GroupDialogTest, LimitsAndEditing) {
    addCameras(17);
    ZoDeviceGroupSelectDialog dialog;
    EXPECT_EQ(dialog.nameField->text(), "Group1");
    EXPECT_EQ(dialog.geometry().size(), QSize(482, 396));
    clickRow(dialog, 0);
    dialog.okButton->click();
    // One camera is too few: the button is refused and no group is made.
    EXPECT_EQ(dialog.deviceGroup(), nullptr);
    for (int i = 1; i < 17; ++i)
        clickRow(dialog, i);
    // The 17th is refused at once.
    EXPECT_FALSE(dialog.selectList->itemViews()[16]->isSelected());
    // Row 0 was already selected, so rows 1 to 15 fill the 16 places and the click on row 16 finds
    // none free.
    EXPECT_EQ(dialog.countLabel->text(), ZoLanguage::translate("watch_the_camera") + " : 16/16");
    EXPECT_EQ(dialog.removeAdapter->count(), 16);
    // Taking one out on the right unselects it on the left.
    auto *chosen = qobject_cast<ZoYELMGroupRemoveView *>(dialog.chosenList->itemViews()[0]);
    ASSERT_NE(chosen, nullptr);
    // The chosen list follows the order of the clicks, so its first row is the camera of row 0 on
    // the left.
    chosen->removeButton()->click();
    EXPECT_FALSE(dialog.selectList->itemViews()[0]->isSelected());
    EXPECT_EQ(dialog.countLabel->text(), ZoLanguage::translate("watch_the_camera") + " : 15/16");
    // Wide characters count twice.
    dialog.nameField->setText(QString(15, QChar(0x4E2D)));
    // Ten of the fifteen characters are kept; at two each they count as 20.
    EXPECT_EQ(dialog.nameField->text().size(), 10);
    dialog.nameField->clear();
    dialog.okButton->click();
    // Fifteen cameras are still selected, so it is the empty name that is refused here.
    EXPECT_EQ(dialog.deviceGroup(), nullptr);

    // Editing a group of three preselects them.
    ZoDeviceGroup *group = addGroupOf({devices[3], devices[5], devices[8]}, "Three");
    ZoDeviceGroupSelectDialog edit;
    // One group exists by now, so the suggested number has gone up, although that group is called
    // Three.
    EXPECT_EQ(edit.nameField->text(), "Group2");
    edit.setDeviceGroup(group);
    EXPECT_EQ(edit.nameField->text(), "Three");
    EXPECT_EQ(edit.countLabel->text(), ZoLanguage::translate("watch_the_camera") + " : 3/16");
    EXPECT_EQ(edit.removeAdapter->count(), 3);
    // Adding one more gives four, layout 1, with the new UID.
    const int row = ZoDeviceManager::instance()->singleDeviceGroups().indexOf(
        ZoDeviceManager::instance()->findDeviceGroup(devices[9]));
    // Rows follow the manager's order, not that of devices: among 17 cameras, devices[9] is in row
    // 7. Hence the lookup by entry.
    clickRow(edit, row);
    edit.okButton->click();
    ASSERT_NE(edit.deviceGroup(), nullptr);
    // The dialog hands back a group of its own; the edited one changes only when it is updated
    // from that.
    group->updateFrom(*edit.deviceGroup());
    EXPECT_TRUE(group->uids().contains(devices[9]->deviceUid()));
    EXPECT_EQ(group->uids().size(), 4);
}

// The view passes the text on untrimmed, inner and outer spaces included, so cleaning it up is
// left to the receiver. Return and the search action report through different signals.
TEST(SearchView, HandsTheCodeOnAsTyped) {
    ZoDeviceSearchView view;
    view.resize(825, 680);
    view.show();
    QSignalSpy added(&view, &ZoDeviceSearchView::addDevice);
    QSignalSpy searched(&view, &ZoDeviceSearchView::clickSearchButton);
    QLineEdit *field = view.viewUi()->codeField;
    // At a width of 825 the field ends at 795, which leaves 30 on the right.
    EXPECT_EQ(field->geometry(), QRect(525, 40, 270, 30));
    field->setText(" AB CD ");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(added.count(), 1);
    EXPECT_EQ(added[0][0].toString(), " AB CD ");
    view.viewUi()->searchAction->trigger();
    ASSERT_EQ(searched.count(), 1);
    EXPECT_EQ(searched[0][0].toString(), " AB CD ");
    view.clearCode();
    EXPECT_TRUE(field->text().isEmpty());
}

// A name is made from characters 17 to 20 of the code, here 001 and the check character. Whatever
// follows is dropped, be it a four-digit PIN or a shorter rest.
TEST(CameraNames, FromTheCodeWithoutPinAndControls) {
    const QString code = codeFor("CAMSIM00000000000001");
    struct Case {
        QString code, name;
    } cases[] = {
        {code, "001" + code.right(1)},
        {code + "1234", "001" + code.mid(20, 1)},
        {code + "12", "001" + code.mid(20, 1)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZoYELMDeviceAddDialog::nameForCode(c.code),
                  ZoLanguage::translate("camera") + c.name)
            << c.code.toStdString();
    // Control characters are taken out without a space in their place, so the three pieces join
    // into one word.
    EXPECT_EQ(zoCleanName(QString("Ga\x01rd\ten\n")), "Garden");
}

// The check-box delegate the search table could use: made directly, as
// nothing installs it.
class DelegateTest : public ::testing::Test {
protected:
    // What one draw call asked for, kept by value because the style option lives only as long as
    // the call.
    struct Box {
        QStyle::State state;
        QRect rect;
        QSize iconSize;
    };
    // Remembers every check box it is asked to draw.
    class BoxStyle : public QProxyStyle {
    public:
        // Records the call and then draws as usual. Since the style interface makes this method
        // const, the record has to be mutable.
        void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                           const QWidget *widget) const override {
            if (element == PE_IndicatorCheckBox) {
                // The cast gives null when the option is not a button option; the box is then
                // recorded with an empty icon size.
                const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
                boxes.push_back({option->state, option->rect, button ? button->iconSize : QSize()});
            }
            QProxyStyle::drawPrimitive(element, option, painter, widget);
        }
        mutable std::vector<Box> boxes;
    };

    void SetUp() override {
        style = new BoxStyle; // the widget does not own its style
        styleWidget.setStyle(style);
        model.setRowCount(1);
        model.setColumnCount(2);
        option.rect = QRect(0, 0, 60, 30);
    }
    void TearDown() override {
        // The widget outlives TearDown, so it has to let go of the style before the style is
        // deleted.
        styleWidget.setStyle(nullptr);
        delete style;
    }
    void setValue(int value) { model.setData(model.index(0, 0), value, Qt::UserRole); }
    int value() { return model.index(0, 0).data(Qt::UserRole).toInt(); }
    // Clears the record first, so the result holds only the boxes of this one call.
    std::vector<Box> paint(int column) {
        style->boxes.clear();
        QPixmap target(60, 30);
        // Declared after the pixmap and therefore destroyed before it, as a painter must end
        // before its device goes.
        QPainter painter(&target);
        delegate.paint(&painter, option, model.index(0, column));
        return style->boxes;
    }
    // Hands the event straight to the delegate; the position is in the same coordinates as
    // option.rect, which is the cell.
    void press(int column, QPoint at, QEvent::Type type = QEvent::MouseButtonPress) {
        QMouseEvent event(type, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        delegate.editorEvent(&event, &model, option, model.index(0, column));
    }

    QWidget styleWidget;
    BoxStyle *style = nullptr;
    QStandardItemModel model;
    QStyleOptionViewItem option;
    // The widget passed here is the delegate's only link to the recording style, as option.widget
    // stays null. Keep this member after styleWidget: members go in reverse order, so the delegate
    // is destroyed before its widget.
    ZoDeviceItemDelegate delegate{&styleWidget};
};

// The role holds a check state: 0 is off, 1 partly, 2 on. A value beyond these, here 3, is drawn
// as on.
TEST_F(DelegateTest, DrawsColumnZerosBoxFromTheUserRole) {
    const struct {
        int value;
        QStyle::StateFlag shown;
    } cases[] = {{0, QStyle::State_Off},
                 {1, QStyle::State_NoChange},
                 {2, QStyle::State_On},
                 {3, QStyle::State_On}};
    for (const auto &c : cases) {
        setValue(c.value);
        const std::vector<Box> boxes = paint(0);
        ASSERT_EQ(boxes.size(), 1u) << c.value;
        // Tests the one flag only, since the state may carry others such as enabled.
        EXPECT_TRUE(boxes[0].state & c.shown) << c.value;
        // Other columns draw no box.
        EXPECT_TRUE(paint(1).empty());
    }
}

// The shift is half of cell minus icon, rounded down. The 25 by 31 cell at 5,7 has 5 and 11 to
// spare, so its box moves by 2 and 5 to 7,12.
TEST_F(DelegateTest, TheBoxKeepsTheCellSizeMovedByHalfTheSpareRoom) {
    // Cells away from the origin, so a box placed from 0,0 shows; a 20 px
    // icon in each.
    const struct {
        QRect cell, box;
    } cases[] = {{QRect(0, 0, 60, 30), QRect(20, 5, 60, 30)},
                 {QRect(10, 40, 60, 30), QRect(30, 45, 60, 30)},
                 {QRect(5, 7, 25, 31), QRect(7, 12, 25, 31)}};
    setValue(2);
    for (const auto &c : cases) {
        option.rect = c.cell;
        const std::vector<Box> boxes = paint(0);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].rect, c.box) << c.cell.x() << "," << c.cell.y();
        EXPECT_EQ(boxes[0].iconSize, QSize(20, 20));
    }
}

TEST_F(DelegateTest, APressOnTheCellTogglesTheUserRole) {
    const QPoint inside(30, 15);
    // Pairs of value before and after. A partly checked cell is cleared, not completed, so only 0
    // leads to 2.
    const int cases[][2] = {{0, 2}, {2, 0}, {1, 0}};
    for (const auto &c : cases) {
        setValue(c[0]);
        press(0, inside);
        EXPECT_EQ(value(), c[1]) << c[0];
    }
    // Outside the cell, on another column, or not a press: nothing changes.
    setValue(2);
    // x 70 lies to the right of the cell, which is 60 wide.
    press(0, QPoint(70, 15));
    press(1, inside);
    // A full click is a press and a release; only the press may count, or the click would undo
    // itself.
    press(0, inside, QEvent::MouseButtonRelease);
    EXPECT_EQ(value(), 2);
}

} // namespace
