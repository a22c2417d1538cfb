/*
 * Paints a three-state box over the normal cell in column 0 and writes the new value back to the
 * model on a press. Both sides use the integer under Qt::UserRole, so the model must answer and
 * accept that role.
 */
#include "zodeviceitemdelegate.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>

ZoDeviceItemDelegate::ZoDeviceItemDelegate(QWidget *widget, QObject *parent)
    : QStyledItemDelegate(parent), styleWidget(widget) {}

void ZoDeviceItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const {
    QStyledItemDelegate::paint(painter, option, index);
    if (index.column() != 0)
        return;
    const int value = index.data(Qt::UserRole).toInt();
    QStyleOptionButton box;
    box.state = option.state;
    // 0 is unchecked, 1 is partly checked and any other value is checked.
    box.state |= value == 1 ? QStyle::State_NoChange : value ? QStyle::State_On : QStyle::State_Off;
    box.iconSize = QSize(20, 20);
    // In a cell 100 wide and 30 high at the origin, the box starts at x 40, y 5.
    box.rect = QRect(option.rect.left() + (option.rect.width() - 20) / 2,
                     option.rect.top() + (option.rect.height() - 20) / 2, option.rect.width(),
                     option.rect.height());
    QStyle *style = styleWidget ? styleWidget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, styleWidget);
}

bool ZoDeviceItemDelegate::editorEvent(QEvent *event, QAbstractItemModel *model,
                                       const QStyleOptionViewItem &option,
                                       const QModelIndex &index) {
    if (event->type() == QEvent::MouseButtonPress && index.column() == 0 &&
        option.rect.contains(static_cast<QMouseEvent *>(event)->pos())) {
        const int value = index.data(Qt::UserRole).toInt();
        // A partly checked box (1) goes to 0, as a checked one does.
        model->setData(index, value == 0 ? 2 : 0, Qt::UserRole);
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}
