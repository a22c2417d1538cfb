/*
 * Drives a shown list of device groups and reads back the item and the card it makes for each
 * group it accepts, after adding, resizing, a right click and a removal. The fixture owns the
 * groups and the list works with plain pointers to them, so they have to outlive it. Timing
 * matters throughout: a resize of a shown widget arrives at once, while item layout and deferred
 * deletion wait until the event queue is run. The last test needs no list: it fills a worker
 * thread's queue, starts the thread and looks at what is left.
 */
#include "dialog_test_support.h"
#include "zodevicegroup.h"
#include "zodeviceinfoloadthread.h"
#include "zodeviceitemwidget.h"
#include "zodevicelistwidget.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QDir>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>

#include <memory>
#include <vector>

namespace {

class OlderListTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *name : {"Front door", "Garden", "Garage"}) {
            groups.emplace_back(new ZoDeviceGroup);
            groups.back()->type = ZoDeviceGroup::Group; // equal only to itself
            groups.back()->setName(name);
        }
        list.resize(300, 600);
        list.show();
        // A fatal failure in SetUp makes the framework skip the test body, so no test works on a
        // list that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    }
    ZoDeviceGroup *g(int i) { return groups[size_t(i)].get(); }

    // Members are destroyed in reverse order, so the list and its cards go before the groups they
    // point to. Swapping these two lines would leave the cards with dangling pointers for a while.
    std::vector<std::unique_ptr<ZoDeviceGroup>> groups;
    ZoDeviceListWidget list;
};

TEST_F(OlderListTest, AddsCardsOnceWithTheirSizeHint) {
    ZoDeviceItemWidget *card = list.addDeviceGroup(g(0));
    ASSERT_NE(card, nullptr);
    // The scroll bar's width is taken off whether or not the bar shows. With a bar 15 wide, l is
    // 285 and the height is 285 * 9 / 16 = 160 in whole numbers.
    const int l = list.width() - list.verticalScrollBar()->width();
    EXPECT_EQ(list.item(0)->sizeHint(), QSize(l, l * 9 / 16));
    EXPECT_EQ(card->deviceGroup(), g(0));
    EXPECT_EQ(card->nameLabel()->text(), QString("Front door"));
    // A duplicate is refused; the others are added in order.
    EXPECT_EQ(list.addDeviceGroup(g(0)), nullptr);
    EXPECT_EQ(list.addDeviceGroup(nullptr), nullptr);
    // The result counts only groups that were new: three are given, g(0) is already listed, so 2.
    EXPECT_EQ(list.addDeviceGroups(QList<ZoDeviceGroup *>{g(0), g(1), g(2)}), 2);
    EXPECT_EQ(list.count(), 3);
    EXPECT_EQ(list.deviceGroups(), (QVector<ZoDeviceGroup *>{g(0), g(1), g(2)}));
    EXPECT_TRUE(list.contains(g(2)));
}

TEST_F(OlderListTest, ResizeSetsEveryItemAndCard) {
    list.addDeviceGroups(QVector<ZoDeviceGroup *>{g(0), g(1), g(2)});
    // A shown widget gets its resize event at once; the view lays its
    // items out later.
    list.resize(415, 800);
    // 400 * 9 / 16 = 225, plus 25, makes a card of 400 by 250. The extra 25 equals the height of
    // the name label, and only the resize adds it: the hint checked after adding has none.
    const QSize want(400, 400 * 9 / 16 + 25);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list.item(i)->sizeHint(), want) << i;
        EXPECT_EQ(list.itemWidgetAt(i)->size(), want) << i;
    }
    QCoreApplication::processEvents();
    // Card layout inside its size.
    ZoDeviceItemWidget *card = list.itemWidgetAt(0);
    // In a 400 by 250 card the picture is 390 by 220, and the name starts at y 220 and ends 5
    // above the bottom edge.
    const int w = card->width(), h = card->height();
    EXPECT_EQ(card->pictureLabel()->geometry(), QRect(5, 5, w - 10, h - 30));
    EXPECT_EQ(card->nameLabel()->geometry(), QRect(5, h - 30, w - 10, 25));
    // A screenshot is written only on request through the environment; the result of the test does
    // not depend on it.
    if (qEnvironmentVariableIsSet("QUORRAL_SHOTS")) {
        QDir().mkpath(qEnvironmentVariable("QUORRAL_SHOTS"));
        list.grab().save(qEnvironmentVariable("QUORRAL_SHOTS") + "/older-list-three-cards.png");
    }
}

TEST_F(OlderListTest, RightClickReportsTheIndexUnderTheCursor) {
    list.addDeviceGroups(QVector<ZoDeviceGroup *>{g(0), g(1), g(2)});
    // Lets the view lay out its items, so that visualItemRect gives their final places.
    QCoreApplication::processEvents();
    QSignalSpy spy(&list, &ZoDeviceListWidget::rightClicked);
    const QRect second = list.visualItemRect(list.item(1));
    // The cursor is put on the very point that the event carries, so the row is the same whichever
    // of the two the list reads.
    QCursor::setPos(list.viewport()->mapToGlobal(second.center()));
    QContextMenuEvent e(QContextMenuEvent::Mouse, second.center());
    QApplication::sendEvent(list.viewport(), &e);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<QModelIndex>().row(), 1);
    // Below the last item there is no index: no signal.
    const QPoint empty(10, list.viewport()->height() - 2);
    // Makes sure the point really lies below the third card; otherwise a missing signal would
    // prove nothing.
    ASSERT_LT(list.visualItemRect(list.item(2)).bottom(), empty.y());
    QCursor::setPos(list.viewport()->mapToGlobal(empty));
    QContextMenuEvent e2(QContextMenuEvent::Mouse, empty);
    QApplication::sendEvent(list.viewport(), &e2);
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(OlderListTest, RemovedItemAndCardAreDeleted) {
    list.addDeviceGroups(QVector<ZoDeviceGroup *>{g(0), g(1), g(2)});
    // A QPointer turns null when its widget is destroyed, which makes the deletion visible.
    QPointer<ZoDeviceItemWidget> card = list.itemWidgetAt(1);
    ASSERT_TRUE(card);
    list.removeDeviceGroup(g(1));
    list.removeDeviceGroup(g(1)); // not listed any more: nothing
    EXPECT_EQ(list.count(), 2);
    EXPECT_EQ(list.deviceGroups(), (QVector<ZoDeviceGroup *>{g(0), g(2)}));
    // Deferred deletes are not carried out by the removal itself. Sending them by hand spares the
    // test an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(card.isNull());
}

TEST_F(OlderListTest, FocusIsGivenUpAtOnce) {
    list.setFocus();
    QCoreApplication::processEvents();
    EXPECT_FALSE(list.hasFocus());
}

TEST(OlderListWorkerTest, DrainsItsQueueAndEnds) {
    // The worker takes untyped pointers. These variables only supply distinct addresses that are
    // not null.
    int a = 1, b = 2, c = 3;
    struct Case {
        std::vector<void *> entries;
        // Entries expected to remain. A null entry is taken out as well and ends the run: of &a,
        // null, &c only &c is left. An empty queue ends it straight away.
        int left;
    } cases[] = {{{&a, &b, &c}, 0}, {{&a, nullptr, &c}, 1}, {{}, 0}};
    for (const Case &k : cases) {
        ZoDeviceInfoLoadThread *worker = new ZoDeviceInfoLoadThread;
        for (void *e : k.entries)
            worker->append(e);
        // Started only after the queue is filled, because the thread ends once it finds nothing
        // more and could be gone before a later append.
        worker->start();
        ASSERT_TRUE(worker->wait(5000));
        EXPECT_EQ(worker->pending(), k.left);
        ZoThread::stopAndDelete(worker);
    }
}

} // namespace
