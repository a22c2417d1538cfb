#pragma once

#include "zodialog.h"

#include <QVector>

class QLabel;
class QPushButton;
class YELMDeviceSearchThread;
class ZoDeviceNode;
class ZoLoadingView;
class ZoTitleView;
class ZoWidget;
class ZoYELMDeviceTableView;

// Searches the local network for cameras on a worker thread and lists
// their UIDs with a check box each; refresh searches again for longer.
class ZoYELMDeviceSearchDialog : public ZoDialog {
    Q_OBJECT
public:
    explicit ZoYELMDeviceSearchDialog(QWidget *parent = nullptr);
    ~ZoYELMDeviceSearchDialog() override;

    static constexpr int kFirstSearchMs = 2000;
    static constexpr int kRefreshSearchMs = 5000;

    void startSearch(int msec);

    YELMDeviceSearchThread *searchThread() const { return thread; }
    ZoYELMDeviceTableView *tableView() const { return table; }
    ZoLoadingView *loadingView() const { return loading; }
    QPushButton *refreshButton() const { return refresh; }
    QPushButton *closeButton() const { return close; }
    QLabel *titleLabel() const { return title; }
    // Nodes made so far and not yet deleted (a leak check for tests).
    static int liveNodes();

public slots:
    void _onSearchEnded();
    void _onClickSearchButton(bool checked);
    void _onClickCloseButton(bool checked);
    void _onClickAddButton(bool checked);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void deleteNodes();

    YELMDeviceSearchThread *thread = nullptr;
    unsigned searchSerial = 0;
    ZoWidget *background;
    ZoTitleView *titleView;
    QLabel *title;
    QPushButton *close;
    QPushButton *refresh;
    ZoYELMDeviceTableView *table;
    ZoLoadingView *loading;
    QVector<ZoDeviceNode *> nodes; // owned, shown by the table
};
