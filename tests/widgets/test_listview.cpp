// The adapter list view: content size, selection, click recognition on rows
// and reloading from inside a row's own signal (run under ASan).
#include "widgets_test_support.h"
#include "zobaseadapter.h"
#include "zolistview.h"
#include "zolvitemview.h"
#include "zowidget.h"

#include <QEventLoop>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

using namespace widgetstest;

namespace {

class Row : public ZoLVItemView {
public:
    using ZoLVItemView::ZoLVItemView;
    // Stays -1 until the adapter binds the row, so an unbound row cannot be taken for row 0.
    int index = -1;
    int binds = 0;
};

// The sizes vector is the whole model: its length is the row count and each entry one row's size.
// Changing it has no effect on a list until the next reload.
class Adapter : public ZoBaseAdapter {
public:
    QVector<QSize> sizes;
    // A reload asks for the count once, so tests set this to 0 and read it as the number of
    // reloads.
    int counts = 0;
    int count() override {
        ++counts;
        return sizes.size();
    }
    ZoLVItemView *createItemView(int, QWidget *parent) override { return new Row(parent); }
    void bindItemView(int index, ZoLVItemView *itemView) override {
        // The cast is valid because createItemView() makes nothing but Row objects.
        auto *row = static_cast<Row *>(itemView);
        row->index = index;
        ++row->binds;
    }
    QSize itemSize(int index) override { return sizes[index]; }
};

class WidgetsListViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pointer type must be known to the meta type system before a signal spy can record
        // the row arguments of the list's signals.
        qRegisterMetaType<ZoLVItemView *>();
        adapter.sizes = {QSize(170, 125), QSize(170, 125), QSize(170, 125)};
        list.resize(220, 500);
        list.setAdapter(&adapter);
        // Setting an adapter does not build any rows; only a reload does.
        list.reload();
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    }
    // Looks the row up anew on each call. A reload replaces all rows, so a pointer from before it
    // must not be kept.
    Row *row(int i) { return static_cast<Row *>(list.itemViews().at(i)); }
    std::vector<bool> selection() {
        std::vector<bool> s;
        for (ZoLVItemView *v : list.itemViews())
            s.push_back(v->isSelected());
        return s;
    }
    // Declared before the list, so the list is destroyed first and its adapter is still there at
    // that time.
    Adapter adapter;
    ZoListView list;
};

TEST(WidgetsListViewContent, SizeFromTheRowsMarginAndSpacing) {
    struct Case {
        QVector<QSize> sizes;
        int margin, spacing;
        QSize content;
    };
    // The width is the widest row plus a margin on both sides: 250 + 2 * 10 = 270. The height is
    // the sum of the rows plus one gap for each: 3 * 125 + 3 * 10 = 405. An empty list keeps its
    // side margins but has height 0.
    const std::vector<Case> cases = {
        {{}, 10, 10, {20, 0}},
        {{{170, 125}, {170, 125}, {170, 125}}, 10, 10, {190, 405}},
        {{{170, 125}, {170, 125}, {170, 125}}, 5, 5, {180, 390}},
        {{{100, 20}, {250, 30}}, 10, 10, {270, 70}},
    };
    for (const Case &c : cases) {
        Adapter adapter;
        adapter.sizes = c.sizes;
        ZoListView list;
        list.setMargin(c.margin);
        list.setSpacing(c.spacing);
        list.setAdapter(&adapter);
        list.reload();
        EXPECT_EQ(list.contentWidget()->size(), c.content);
        // The minimum size is set along with the size, so the scroll area cannot squeeze the
        // content and has to scroll instead.
        EXPECT_EQ(list.contentWidget()->minimumSize(), c.content);
        // Must be fatal, since the loop below uses the index for both lists.
        ASSERT_EQ(list.itemViews().size(), c.sizes.size());
        for (int i = 0; i < c.sizes.size(); ++i) {
            EXPECT_EQ(list.itemViews()[i]->size(), c.sizes[i]);
            EXPECT_EQ(static_cast<Row *>(list.itemViews()[i])->index, i);
            EXPECT_EQ(list.itemViews()[i]->parentWidget(), list.contentWidget());
        }
    }
}

TEST(WidgetsListViewContent, LookOfTheScrollArea) {
    ZoListView list;
    EXPECT_EQ(list.styleSheet(), "QScrollArea{background:#ffffff}");
    EXPECT_EQ(list.frameShape(), QFrame::NoFrame);
    EXPECT_EQ(list.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(list.verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_EQ(list.widget(), list.contentWidget());
    EXPECT_EQ(list.contentWidget()->backgroundColor(), QColor(255, 255, 255, 255));
}

TEST_F(WidgetsListViewTest, ReloadWithoutAnAdapterKeepsTheRows) {
    const auto before = list.itemViews();
    list.setAdapter(nullptr);
    list.reload();
    // Compares pointers, so the rows must be the same objects and not equal new ones.
    EXPECT_EQ(list.itemViews(), before);
}

TEST_F(WidgetsListViewTest, RefreshReloadsOnceHoweverOftenTheAdapterIsSet) {
    list.setAdapter(&adapter);
    list.setAdapter(&adapter);
    // Clears the count left by the reload in SetUp().
    adapter.counts = 0;
    emit adapter.refresh();
    // The adapter has been set three times by now. If each call added a connection, one refresh
    // would reload three times.
    EXPECT_EQ(adapter.counts, 1);

    Adapter other;
    other.sizes = {QSize(10, 10)};
    list.setAdapter(&other);
    adapter.counts = 0;
    emit adapter.refresh();
    // Switching adapters must cut the connection to the old one, or its refresh would still reload
    // the list.
    EXPECT_EQ(adapter.counts, 0);
    emit other.refresh();
    EXPECT_EQ(list.itemViews().size(), 1);
}

TEST_F(WidgetsListViewTest, AdapterDeletedFirstIsForgotten) {
    auto *gone = new Adapter;
    gone->sizes = {QSize(10, 10)};
    list.setAdapter(gone);
    delete gone;
    EXPECT_EQ(list.adapter(), nullptr);
    list.reload();
    // The three rows come from the fixture's adapter, since the deleted one was set but never
    // loaded. Reloading without an adapter leaves them alone.
    EXPECT_EQ(list.itemViews().size(), 3);
}

TEST_F(WidgetsListViewTest, OldRowsAreDeletedAfterAReload) {
    QPointer<ZoLVItemView> old = list.itemViews().first();
    list.reload();
    EXPECT_EQ(list.itemViews().size(), 3);
    EXPECT_FALSE(list.itemViews().contains(old.data()));
    // Replaced rows are deleted through the event loop, not inside reload(). This delivers the
    // pending deletions at once, without running a loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());
    EXPECT_FALSE(row(0)->isSelected());
}

TEST_F(WidgetsListViewTest, RefreshItemViewBindsAgain) {
    list.refreshItemView(1);
    // One bind comes from the reload in SetUp(), the second from the refresh.
    EXPECT_EQ(row(1)->binds, 2);
    list.refreshItemView(-1);
    list.refreshItemView(3);
    // The two indexes just outside 0 to 2 are ignored, so the other rows keep their single bind
    // each: 1 + 1 = 2.
    EXPECT_EQ(row(0)->binds + row(2)->binds, 2);
}

TEST_F(WidgetsListViewTest, SingleSelectionSelectsBeforeTheSignal) {
    std::vector<bool> seen;
    QObject::connect(&list, &ZoListView::clickItemView, [&](ZoLVItemView *v) {
        EXPECT_EQ(v, row(1));
        // Takes the selection while the signal is running, which is what a handler of the list
        // would see.
        seen = selection();
    });
    // Row 0 is selected beforehand so that the click has to clear it as well as select row 1.
    row(0)->setSelected(true);
    click(row(1), Qt::LeftButton, QPointF(5, 5));
    ASSERT_TRUE(waitFor([&] { return !seen.empty(); }, 1000));
    EXPECT_EQ(seen, (std::vector<bool>{false, true, false}));
    // Clicking the selected row keeps it selected.
    list.onClickItemView(row(1));
    EXPECT_EQ(selection(), (std::vector<bool>{false, true, false}));
}

TEST_F(WidgetsListViewTest, MultipleSelectionTogglesTheClickedRow) {
    list.setMultiSelect(true);
    list.onClickItemView(row(0));
    list.onClickItemView(row(2));
    EXPECT_EQ(selection(), (std::vector<bool>{true, false, true}));
    list.onClickItemView(row(0));
    EXPECT_EQ(selection(), (std::vector<bool>{false, false, true}));
    // In multiple mode selectIndex() adds to the selection: row 2 stays selected.
    list.selectIndex(1);
    EXPECT_EQ(selection(), (std::vector<bool>{false, true, true}));
    // Leaving multiple mode clears everything, so single mode never starts with several selected
    // rows.
    list.setMultiSelect(false);
    EXPECT_EQ(selection(), (std::vector<bool>{false, false, false}));
}

TEST_F(WidgetsListViewTest, SelectIndexInSingleModeAndOutOfRange) {
    list.selectIndex(2);
    EXPECT_EQ(selection(), (std::vector<bool>{false, false, true}));
    list.selectIndex(-1);
    list.selectIndex(3);
    // An index out of range is ignored and does not clear the selection.
    EXPECT_EQ(selection(), (std::vector<bool>{false, false, true}));
    list.selectIndex(0);
    EXPECT_EQ(selection(), (std::vector<bool>{true, false, false}));
}

TEST_F(WidgetsListViewTest, SelectedRowsShowTheirBorder) {
    ZoLVItemView *r = row(0);
    EXPECT_EQ(r->borderWidth(), 0);
    r->setSelected(true);
    EXPECT_EQ(r->borderWidth(), 2);
    EXPECT_EQ(r->borderColor(), QColor(255, 204, 89, 255));
    QImage image = r->grab().toImage();
    // Columns 0 and 169 are the outermost of a 170 pixel wide row, and y = 60 is away from the
    // corners.
    EXPECT_EQ(image.pixelColor(0, 60), QColor(255, 204, 89));
    EXPECT_EQ(image.pixelColor(169, 60), QColor(255, 204, 89));
    r->setSelected(false);
    // Deselecting keeps the width and makes the colour fully transparent instead, so the border
    // width does not return to its initial 0.
    EXPECT_EQ(r->borderWidth(), 2);
    EXPECT_EQ(r->borderColor(), QColor(0, 0, 0, 0));

    // Unselected, without a background: the content's white shows through.
    image = list.contentWidget()->grab().toImage();
    EXPECT_EQ(image.pixelColor(r->x(), r->y() + 60), QColor(255, 255, 255));
    r->setBackgroundColor(0xdfdfdf, 255);
    image = list.contentWidget()->grab().toImage();
    // 20 pixels in is well clear of the 2 pixel border, so this reads the background alone.
    EXPECT_EQ(image.pixelColor(r->x() + 20, r->y() + 60), QColor(0xdf, 0xdf, 0xdf));
}

TEST_F(WidgetsListViewTest, ClickTimingOnARow) {
    QSignalSpy clicks(&list, &ZoListView::clickItemView);
    QSignalSpy doubles(&list, &ZoListView::doubleClickItemView);
    QSignalSpy rights(&list, &ZoListView::rightClickItemView);

    click(row(0), Qt::LeftButton, QPointF(5, 5));
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(clicks.size(), 0);
    ASSERT_TRUE(clicks.wait(1000));
    // The clock starts only after the release, when the delay is already running, so slightly less
    // than the full delay may be measured.
    EXPECT_GE(clock.elapsed(), ZoLVItemView::clickDelay - 10);

    click(row(0), Qt::LeftButton, QPointF(5, 5));
    click(row(0), Qt::LeftButton, QPointF(6, 5));
    EXPECT_EQ(doubles.size(), 1);
    QTest::qWait(ZoLVItemView::clickDelay + 80);
    // Still the one click from before: the double click has used up the pending single click.
    EXPECT_EQ(clicks.size(), 1);

    click(row(1), Qt::RightButton, QPointF(12.9, 7.5));
    ASSERT_EQ(rights.size(), 1);
    EXPECT_EQ(rights[0][0].value<ZoLVItemView *>(), row(1));
    EXPECT_EQ(rights[0][1].toInt(), 12);
    EXPECT_EQ(rights[0][2].toInt(), 7);
    // A right click selects its row too, replacing row 0, and its position loses the fraction:
    // 12.9 becomes 12.
    EXPECT_EQ(selection(), (std::vector<bool>{false, true, false}));
}

TEST_F(WidgetsListViewTest, ReleaseOutsideEmitsNothingButThePressCounts) {
    QSignalSpy clicks(&list, &ZoListView::clickItemView);
    press(row(0), Qt::LeftButton, QPointF(5, 5));
    release(row(0), Qt::LeftButton, QPointF(5, 300));
    QTest::qWait(ZoLVItemView::clickDelay + 80);
    EXPECT_EQ(clicks.size(), 0);
    // No new press is sent. The release outside the 125 pixel high row did not use up the first
    // press, so this release alone completes a click.
    release(row(0), Qt::LeftButton, QPointF(5, 5));
    EXPECT_TRUE(clicks.wait(1000));
}

TEST_F(WidgetsListViewTest, ReleaseWithoutPressDoesNothing) {
    QSignalSpy rights(&list, &ZoListView::rightClickItemView);
    // The right button is used because its signal would come at once, so no wait is needed to show
    // that none came.
    release(row(0), Qt::RightButton, QPointF(5, 5));
    EXPECT_EQ(rights.size(), 0);
}

TEST_F(WidgetsListViewTest, OtherButtonDuringAPendingClickEmitsBoth) {
    QSignalSpy clicks(&list, &ZoListView::clickItemView);
    QSignalSpy rights(&list, &ZoListView::rightClickItemView);
    click(row(0), Qt::LeftButton, QPointF(5, 5));
    click(row(0), Qt::RightButton, QPointF(8, 9));
    // Checked without waiting: the right release sends out the pending left click early instead of
    // dropping it.
    EXPECT_EQ(clicks.size(), 1);
    EXPECT_EQ(rights.size(), 1);
    QTest::qWait(ZoLVItemView::clickDelay + 50);
    // The timer of the left click must have been stopped, or it would emit a second time here.
    EXPECT_EQ(clicks.size(), 1);
}

// The lists of the main window rebuild themselves when a row is clicked: the
// row whose signal is running must outlive the reload.
TEST_F(WidgetsListViewTest, ReloadFromInsideARowsHandlers) {
    int handled = 0;
    // Retires every row while one of them is still emitting, so the list may not delete rows
    // directly in reload().
    auto reload = [&] {
        ++handled;
        list.reload();
    };
    QObject::connect(&list, &ZoListView::clickItemView, reload);
    QObject::connect(&list, &ZoListView::doubleClickItemView, reload);
    QObject::connect(&list, &ZoListView::rightClickItemView, reload);

    QPointer<ZoLVItemView> old = row(0);
    click(row(0), Qt::RightButton, QPointF(5, 5));
    EXPECT_EQ(handled, 1);
    click(row(1), Qt::LeftButton, QPointF(5, 5));
    // The first click is still pending and has not reloaded anything, so row(1) is the same object
    // and the pair makes a double click.
    click(row(1), Qt::LeftButton, QPointF(5, 5));
    EXPECT_EQ(handled, 2);
    click(row(2), Qt::LeftButton, QPointF(5, 5));
    ASSERT_TRUE(waitFor([&] { return handled == 3; }, 1000));
    // Left then right on one row: the left click reloads, so the right one
    // comes from a retired row and no longer reaches the list.
    click(row(0), Qt::LeftButton, QPointF(5, 5));
    click(row(0), Qt::RightButton, QPointF(5, 5));
    EXPECT_EQ(handled, 4);
    // Gives the event loop a turn, so that the deferred deletion of the retired rows is carried
    // out.
    QTest::qWait(10);
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(list.itemViews().size(), 3);
}

TEST_F(WidgetsListViewTest, ClickDuringAHandlersOwnEventLoopStartsAfresh) {
    // A handler that opens a menu or dialog runs a nested loop in which the
    // same row can be clicked again.
    QSignalSpy doubles(&list, &ZoListView::doubleClickItemView);
    int clicks = 0;
    QObject::connect(&list, &ZoListView::clickItemView, [&](ZoLVItemView *v) {
        if (++clicks > 1)
            return;
        // Keeps the first handler on the stack while the row receives the second click.
        QEventLoop loop;
        QTimer::singleShot(0, [&] { click(v, Qt::LeftButton, QPointF(5, 5)); });
        // Three delays leave time for the second click to run through its own delay inside this
        // loop.
        QTimer::singleShot(ZoLVItemView::clickDelay * 3, &loop, &QEventLoop::quit);
        loop.exec();
    });
    click(row(0), Qt::LeftButton, QPointF(5, 5));
    ASSERT_TRUE(waitFor([&] { return clicks == 2; }, 2000));
    // The row must clear its click state before it emits. Otherwise the nested click would be
    // paired with the one still being handled and come out as a double click.
    EXPECT_EQ(doubles.size(), 0);
}

} // namespace
