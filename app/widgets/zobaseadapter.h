#ifndef ZOBASEADAPTER_H
#define ZOBASEADAPTER_H

#include <QObject>
#include <QSize>

class QWidget;
class ZoLVItemView;

// Data source of a ZoListView: how many rows, how to make, fill and size
// each one.
class ZoBaseAdapter : public QObject {
    Q_OBJECT
public:
    explicit ZoBaseAdapter(QObject *parent = nullptr);

    virtual int count() = 0;
    virtual ZoLVItemView *createItemView(int index, QWidget *parent) = 0;
    virtual void bindItemView(int index, ZoLVItemView *itemView) = 0;
    virtual QSize itemSize(int index) = 0;

signals:
    // Emitted by the owner after the data changed.
    void refresh();
};

#endif
