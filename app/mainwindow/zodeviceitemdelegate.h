#pragma once

#include <QStyledItemDelegate>

// Draws column 0's check box from the user-role value and toggles it on a
// press; the search table does not install it (its boxes come from the
// model's check state).
class ZoDeviceItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ZoDeviceItemDelegate(QWidget *styleWidget, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

private:
    QWidget *styleWidget;
};
