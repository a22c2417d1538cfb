// The LAN search dialog: against cameras on loopback, and with a scripted
// search for the table's check boxes, a refresh during a search, closing
// during one and crafted answers.
#include "mainwindow_test_support.h"
#include "test_limits.h"
#include "yelmdevicesearchthread.h"
#include "zodeviceheaderview.h"
#include "zodevicemanager.h"
#include "zodevicenode.h"
#include "zodevicetablemodel.h"
#include "zoloadingview.h"
#include "zoyelmdevice.h"
#include "zoyelmdevicesearchdialog.h"
#include "zoyelmdevicetableview.h"

#include "vexolink.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <cstring>
#include <vector>

namespace {

// Bytes from the start of one record to the next: record 2 begins at 2 * 174 = 348.
constexpr size_t kRecord = 174;

// One answer record by its byte layout.
void putUid(std::vector<unsigned char> &buf, int i, const std::string &uid) {
    // Copies at most 21 bytes, the width of the field, and writes no terminator. A shorter UID is
    // ended by the zeros the buffer was filled with.
    memcpy(buf.data() + size_t(i) * kRecord, uid.data(), std::min<size_t>(uid.size(), 21));
}

// A search that lasts a tenth of its time limit (ending at once on a stop,
// as the real one does) and then answers with the records given.
struct ScriptedSearch {
    // Room for 100 records, all zero at first. An untouched record has an empty UID and gives no
    // row.
    std::vector<unsigned char> records = std::vector<unsigned char>(100 * kRecord, 0);
    int count = 0;
    // The search runs on a worker thread while the test reads these two, so they are atomic.
    std::atomic<int> runs{0};
    std::atomic<int> lastLimit{0};
    void install() {
        // The function keeps a pointer to this object, which must therefore outlive the searches
        // using it. The tests declare it before the dialog, so the dialog goes first.
        YELMDeviceSearchThread::setSearch([this](QVector<ZoDevice *> &out, int msec) {
            // Counted at the start, so a test can wait until a search is under way, not just asked
            // for.
            ++runs;
            lastLimit = msec;
            st_VexoLanSearchInfo2 none[1];
            // Serves as a wait that can be stopped; what it finds is dropped. Limits of 2000 and
            // 5000 ms become 200 and 500 ms.
            VEXO_Lan_Search2(none, 1, msec / 10);
            // The room of 100 and the claimed count are passed separately, so a test can claim
            // more records than there are.
            ZoDeviceManager::devicesFromLanRecords(records.data(), 100, count, out);
            return 0;
        });
    }
    // Takes the function out again before the object it points to is gone.
    ~ScriptedSearch() { YELMDeviceSearchThread::setSearch(nullptr); }
};

QStringList tableUids(ZoYELMDeviceSearchDialog &d) {
    QStringList uids;
    for (ZoDeviceNode *n : d.tableView()->nodes())
        uids << n->camera->uid();
    return uids;
}

bool allRowsChecked(ZoYELMDeviceSearchDialog &d) {
    for (ZoDeviceNode *n : d.tableView()->nodes())
        if (!n->checked)
            return false;
    // An empty table gives true as well, so the number of rows has to be checked on its own.
    return true;
}

bool searchDone(ZoYELMDeviceSearchDialog &d) {
    // The overlay is on from the dialog's construction, since that already starts a search, so
    // this is false until the first one has ended.
    return !d.loadingView()->isLoading();
}

void clickHeaderBox(ZoYELMDeviceSearchDialog &d) {
    ZoDeviceHeaderView *h = d.tableView()->headerView();
    const QPoint at(h->sectionPosition(0) + 10, h->height() / 2);
    // Ten pixels into the first column, at half height. The header needs its real geometry for
    // this to hit the box, so the dialog has to be shown first.
    QTest::mousePress(h->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(h->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

void setRow(ZoYELMDeviceSearchDialog &d, int row, bool on) {
    ZoDeviceTableModel *m = d.tableView()->tableModel();
    // Goes through the model, as an edit in the view would, so the header box is told of the
    // change.
    m->setData(m->index(row, 0), on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

class SearchDialogTest : public mwtest::ManagerTest {};

TEST_F(SearchDialogTest, ListsCamerasAnsweringOnLoopbackAllChecked) {
    online::TestCamera &a = startCamera();
    online::TestCamera &b = startCamera();
    ZoYELMDeviceSearchDialog dialog;
    dialog.show();
    EXPECT_TRUE(dialog.loadingView()->isLoading());
    // The first search gets 2000 ms; the wait below allows 8000 so that a slow machine does not
    // fail it.
    EXPECT_EQ(dialog.searchThread()->timeLimit(), 2000);
    ASSERT_TRUE(mwtest::waitFor([&] { return searchDone(dialog); }, 8000));
    const QStringList uids = tableUids(dialog);
    // Asks whether the two are among the rows, not for an exact list, since other devices may
    // answer too.
    EXPECT_TRUE(uids.contains(QString::fromStdString(a.uid()))) << uids.join(" ").toStdString();
    EXPECT_TRUE(uids.contains(QString::fromStdString(b.uid()))) << uids.join(" ").toStdString();
    EXPECT_TRUE(allRowsChecked(dialog));
    EXPECT_TRUE(dialog.tableView()->headerView()->isChecked());
    EXPECT_EQ(dialog.tableView()->tableModel()->headerData(1, Qt::Horizontal, Qt::DisplayRole),
              QVariant(QString("UID")));
    // 350 - 84 = 266, so the table runs from y 44 to 310 and leaves 40 of the 350 below it.
    EXPECT_EQ(dialog.tableView()->geometry(), QRect(0, 44, 410, 350 - 84));
    if (qEnvironmentVariableIsSet("QUORRAL_SHOTS")) {
        QDir().mkpath(qEnvironmentVariable("QUORRAL_SHOTS"));
        dialog.grab().save(qEnvironmentVariable("QUORRAL_SHOTS") + "/lan-search-two-uids.png");
    }
}

TEST_F(SearchDialogTest, NothingFoundLeavesAnEmptyTableWithTheHeaderBoxChecked) {
    ScriptedSearch search;
    search.install();
    ZoYELMDeviceSearchDialog dialog;
    ASSERT_TRUE(mwtest::waitFor([&] { return searchDone(dialog); }));
    EXPECT_EQ(dialog.tableView()->tableModel()->rowCount(), 0);
    // With no rows there is none that is unchecked, so the header box keeps its check.
    EXPECT_TRUE(dialog.tableView()->headerView()->isChecked());
}

TEST_F(SearchDialogTest, HeaderAndRowCheckBoxes) {
    ScriptedSearch search;
    putUid(search.records, 0, "AAAA0000000000000001");
    putUid(search.records, 1, "AAAA0000000000000002");
    putUid(search.records, 2, "AAAA0000000000000003");
    search.count = 3;
    search.install();
    ZoYELMDeviceSearchDialog dialog;
    dialog.show();
    // The header clicks below need a laid-out header, which a hidden dialog may not have.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ASSERT_TRUE(mwtest::waitFor([&] { return searchDone(dialog); }));
    ASSERT_EQ(tableUids(dialog).size(), 3);
    ZoDeviceHeaderView *header = dialog.tableView()->headerView();
    ASSERT_TRUE(header->isChecked());
    // The header box unchecks every row.
    clickHeaderBox(dialog);
    EXPECT_FALSE(header->isChecked());
    for (ZoDeviceNode *n : dialog.tableView()->nodes())
        EXPECT_FALSE(n->checked);
    // Each row checked by hand: the header box follows on the last one.
    setRow(dialog, 0, true);
    setRow(dialog, 1, true);
    // Two of three rows are not enough; the header box waits for the last.
    EXPECT_FALSE(header->isChecked());
    setRow(dialog, 2, true);
    EXPECT_TRUE(header->isChecked());
    // One row unchecked unchecks the header box.
    setRow(dialog, 1, false);
    EXPECT_FALSE(header->isChecked());
    // And the header box checks them all again.
    clickHeaderBox(dialog);
    EXPECT_TRUE(allRowsChecked(dialog));
    ZoDeviceTableModel *m = dialog.tableView()->tableModel();
    EXPECT_EQ(m->data(m->index(0, 0), Qt::CheckStateRole).toInt(), int(Qt::Checked));
    EXPECT_EQ(m->data(m->index(0, 0), Qt::UserRole).toInt(), 2);
    EXPECT_EQ(m->data(m->index(0, 1), Qt::DisplayRole).toString(), QString("AAAA0000000000000001"));
    // 2 is Qt::Checked. The UID column refuses it, as only the first column has a check box, and
    // the flags below agree.
    EXPECT_FALSE(m->setData(m->index(0, 1), 2, Qt::CheckStateRole));
    EXPECT_EQ(m->flags(m->index(0, 0)), Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    EXPECT_EQ(m->flags(m->index(0, 1)), Qt::ItemIsEnabled);
}

// The first search's end arrives after the refresh replaced it: it must not
// fill the table from the new search nor end the overlay.
TEST_F(SearchDialogTest, RefreshDuringASearchStartsALongerOneAndIgnoresTheOld) {
    ScriptedSearch search;
    putUid(search.records, 0, "BBBB0000000000000001");
    search.count = 1;
    search.install();
    // Repeated because the outcome depends on how the two threads happen to meet.
    for (int round = 0; round < 5; ++round) {
        ZoYELMDeviceSearchDialog dialog;
        // Two searches run in each round, so the first of round 0, 1, 2 is number 1, 3, 5. Waiting
        // for it makes sure that the refresh meets a running search.
        ASSERT_TRUE(mwtest::waitFor([&] { return search.runs.load() == 2 * round + 1; }));
        QElapsedTimer clock;
        clock.start();
        dialog.refreshButton()->click();
        // The click must not sit out the old search; the thread is told to stop and is left
        // behind.
        EXPECT_LT(clock.elapsed(), limitMs(200));
        EXPECT_EQ(dialog.searchThread()->timeLimit(), 5000);
        // The old search's queued end is handled and ignored.
        QCoreApplication::processEvents();
        EXPECT_TRUE(dialog.loadingView()->isLoading());
        // The old search carried a record as well, so a row here would mean that its end had been
        // taken for the new one's.
        EXPECT_TRUE(tableUids(dialog).isEmpty());
        ASSERT_TRUE(mwtest::waitFor([&] { return searchDone(dialog); }, 3000));
        EXPECT_EQ(search.lastLimit.load(), 5000);
        // Exactly one row: the answers of the two searches are not added together.
        EXPECT_EQ(tableUids(dialog), QStringList{"BBBB0000000000000001"});
    }
}

TEST_F(SearchDialogTest, ClosingDuringASearchReturnsAtOnce) {
    ScriptedSearch search;
    search.install();
    auto *dialog = new ZoYELMDeviceSearchDialog;
    dialog->refreshButton()->click(); // a search of 5000 ms (500 ms scripted)
    // Waits until the second search is running, so the delete really interrupts one.
    ASSERT_TRUE(mwtest::waitFor([&] { return search.runs.load() == 2; }));
    QElapsedTimer clock;
    clock.start();
    delete dialog;
    // The scripted search would last 500 ms, so a destructor that waited for its end would exceed
    // the bound.
    EXPECT_LT(clock.elapsed(), limitMs(200));
}

TEST_F(SearchDialogTest, CraftedAnswersAreReadWithinTheirRecords) {
    ScriptedSearch search;
    // A UID filling its 21 bytes without a terminator, followed by an
    // address field without one either, and more records claimed than fit.
    memset(search.records.data(), 'C', 21);
    // The address field follows the UID directly and is 17 bytes wide, from byte 21 to 37. Reading
    // either as a plain C string would run on into what comes next.
    memset(search.records.data() + 21, '9', 17);
    // Index 99 is the last record that fits. It shows that reading goes up to the end of the
    // buffer, and the count of 150 that it stops there.
    putUid(search.records, 99, "DDDD0000000000000099");
    search.count = 150;
    search.install();
    ZoYELMDeviceSearchDialog dialog;
    ASSERT_TRUE(mwtest::waitFor([&] { return searchDone(dialog); }));
    // The 98 zero records between these two have no UID and are left out.
    EXPECT_EQ(tableUids(dialog), (QStringList{QString(21, 'C'), QString("DDDD0000000000000099")}));
    auto *first = dialog.tableView()->nodes().front()->camera;
    EXPECT_EQ(first->ip(), QString(17, '9'));
}

TEST_F(SearchDialogTest, NodesOfEverySearchAreDeleted) {
    ScriptedSearch search;
    putUid(search.records, 0, "EEEE0000000000000001");
    putUid(search.records, 1, "EEEE0000000000000002");
    search.count = 2;
    search.install();
    // The counter is shared by all dialogs, so the test compares with its starting value instead
    // of zero.
    const int before = ZoYELMDeviceSearchDialog::liveNodes();
    {
        ZoYELMDeviceSearchDialog dialog;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(mwtest::waitFor([&] { return searchDone(dialog); }));
            // Always two more than before, not 4 or 6 in later rounds: the nodes of a search are
            // gone once the next one has filled the table.
            EXPECT_EQ(ZoYELMDeviceSearchDialog::liveNodes(), before + 2);
            dialog.startSearch(100);
        }
        // The last search is waited for too, so the dialog closes with a filled table and has
        // nodes to delete.
        ASSERT_TRUE(mwtest::waitFor([&] { return searchDone(dialog); }));
    }
    EXPECT_EQ(ZoYELMDeviceSearchDialog::liveNodes(), before);
}

} // namespace
