/*
 * Searches for cameras on a thread and lists the results as checkable rows. The constructor starts
 * the first search and the refresh button further ones, all through startSearch, whose finish
 * leads to _onSearchEnded. There the results are read from the thread object, which is therefore
 * kept after it ends. The dialog owns the nodes it makes for the table and deletes them itself.
 */
#include "zoyelmdevicesearchdialog.h"

#include "yelmdevicesearchthread.h"
#include "zodevicenode.h"
#include "zolanguage.h"
#include "zoloadingview.h"
#include "zotitleview.h"
#include "zowidget.h"
#include "zowidgetutils.h"
#include "zoyelmdevice.h"
#include "zoyelmdevicetableview.h"

#include <QLabel>
#include <QPushButton>

#include <atomic>

namespace {
// Counts across all dialogs of this class, not per dialog; liveNodes reads it.
std::atomic<int> nodesAlive{0};

// Adds nothing but the count to a node. The base destructor is virtual, so deleting through a
// ZoDeviceNode pointer, as deleteNodes does, still counts down.
class CountedNode : public ZoDeviceNode {
public:
    CountedNode(const ZoYELMDevice *camera, bool checked) : ZoDeviceNode(camera, checked) {
        ++nodesAlive;
    }
    ~CountedNode() override { --nodesAlive; }
};
} // namespace

ZoYELMDeviceSearchDialog::ZoYELMDeviceSearchDialog(QWidget *parent)
    : ZoDialog(parent), background(new ZoWidget(this)), titleView(new ZoTitleView(this)),
      title(new QLabel(titleView)), close(new QPushButton(titleView)),
      refresh(new QPushButton(this)), table(new ZoYELMDeviceTableView(this)),
      loading(new ZoLoadingView(this)) {
    setWindowFlags(Qt::FramelessWindowHint);
    setStyleSheet("QDialog{background-color:white; border: 1px solid #CCCCCC;}");
    ZoWidgetUtils::setButtonImages(close, ":/resources/close_normal.png",
                                   ":/resources/close_normal.png", ":/resources/close_hover.png");
    ZoWidgetUtils::setLabelColor(title, 0xFFFFFF);
    ZoWidgetUtils::setFont(title, 20);
    title->setAlignment(Qt::AlignCenter);
    title->setText(ZoLanguage::translate("please_select_device_code"));
    ZoWidgetUtils::setButtonImage(refresh, ":/resources/refresh_normal.png");
    connect(refresh, &QPushButton::clicked, this, &ZoYELMDeviceSearchDialog::_onClickSearchButton);
    connect(close, &QPushButton::clicked, this, &ZoYELMDeviceSearchDialog::_onClickCloseButton);
    setMinimumSize(410, 350);
    initGeometry(parent, 410, 350);
    // Comes last because the loading view is sized from the width and height set just above.
    startSearch(kFirstSearchMs);
}

ZoYELMDeviceSearchDialog::~ZoYELMDeviceSearchDialog() {
    // The stop ends the search at once, so closing never waits for it.
    ZoThread::stopAndDelete(thread);
    thread = nullptr;
    table->setNodes({});
    deleteNodes();
    // A deleted child leaves its parent's list, so the base class does not delete it again.
    delete loading;
}

int ZoYELMDeviceSearchDialog::liveNodes() {
    return nodesAlive.load();
}

void ZoYELMDeviceSearchDialog::deleteNodes() {
    qDeleteAll(nodes);
    // qDeleteAll leaves the old pointers in the list; without the clear a second call would delete
    // them twice.
    nodes.clear();
}

void ZoYELMDeviceSearchDialog::startSearch(int msec) {
    loading->start(this, QRect(0, 0, width(), height()));
    // Draws at once instead of waiting for the event loop, so the loading view shows before the
    // old search is stopped.
    repaint();
    ZoThread::stopAndDelete(thread);
    thread = new YELMDeviceSearchThread(nullptr, msec);
    // A finish queued by a search replaced meanwhile is stale: the current
    // search may still be filling its results. The serial tells them apart
    // (a new thread may even reuse the old one's address).
    const unsigned serial = ++searchSerial;
    connect(thread, &QThread::finished, this, [this, serial] {
        // If search 1 finishes just as a refresh starts search 2, the queued call carries 1,
        // searchSerial is 2, and the call is ignored.
        if (serial == searchSerial)
            _onSearchEnded();
    });
    thread->start();
}

void ZoYELMDeviceSearchDialog::_onSearchEnded() {
    if (!thread || !thread->isFinished())
        return;
    loading->stop();
    QVector<ZoDeviceNode *> fresh;
    for (int i = 0; i < thread->count(); ++i)
        fresh.append(new CountedNode(static_cast<ZoYELMDevice *>(thread->at(i)), false));
    // The order matters: the table gets the fresh nodes while the old ones still exist, and nodes
    // takes the new list only after the old one is deleted.
    table->setNodes(fresh);
    deleteNodes();
    nodes = fresh;
    // Nodes are created unchecked; this checks the whole result through the table.
    table->setAllChecked(true);
}

void ZoYELMDeviceSearchDialog::_onClickSearchButton(bool) {
    startSearch(kRefreshSearchMs);
}

void ZoYELMDeviceSearchDialog::_onClickCloseButton(bool) {
    reject();
}

void ZoYELMDeviceSearchDialog::_onClickAddButton(bool) {}

void ZoYELMDeviceSearchDialog::resizeEvent(QResizeEvent *event) {
    ZoDialog::resizeEvent(event);
    const int w = width(), h = height();
    // An idle loading view gets an empty rectangle so that it does not cover the table.
    loading->setGeometry(loading->isLoading() ? QRect(0, 0, w, h) : QRect());
    background->setGeometry(0, 0, w, h);
    titleView->setGeometry(0, 0, w, 45);
    // The button and the title are children of titleView, so positions count from its corner: at
    // width 410 the title spans 30 to 380 and the button starts at 380.
    close->setGeometry(w - 30, 12, 20, 20);
    title->setGeometry(30, 12, w - 60, 20);
    // Overlaps the 45 high title bar by one pixel. At height 350 the table ends at 44 + 266 = 310,
    // just above the refresh button at 315.
    table->setGeometry(0, 44, w, h - 84);
    refresh->setGeometry(w / 2 - 15, h - 35, 30, 30);
}
