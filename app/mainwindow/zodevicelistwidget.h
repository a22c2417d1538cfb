#pragma once

#include <QList>
#include <QListWidget>
#include <QVector>

class ZoDeviceGroup;
class ZoDeviceItemWidget;

// The older card list of camera entries, one ZoDeviceItemWidget per entry.
// The entries stay their owner's; the list owns its items and cards.
class ZoDeviceListWidget : public QListWidget {
    Q_OBJECT
public:
    explicit ZoDeviceListWidget(QWidget *parent = nullptr);

    // The new card, or null when an equal entry is listed already.
    ZoDeviceItemWidget *addDeviceGroup(ZoDeviceGroup *group);
    int addDeviceGroups(const QList<ZoDeviceGroup *> &groups);
    int addDeviceGroups(const QVector<ZoDeviceGroup *> &groups);
    bool contains(ZoDeviceGroup *group);
    // Takes out and deletes the first item showing an equal entry.
    void removeDeviceGroup(ZoDeviceGroup *group);
    QVector<ZoDeviceGroup *> deviceGroups();
    ZoDeviceItemWidget *itemWidgetAt(int row);
    ZoDeviceGroup *deviceGroupAt(int row);

signals:
    void rightClicked(QModelIndex index);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int rowOf(ZoDeviceGroup *group);
};
