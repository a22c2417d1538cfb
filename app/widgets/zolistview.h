#ifndef ZOLISTVIEW_H
#define ZOLISTVIEW_H

#include <QPointer>
#include <QScrollArea>
#include <QVector>

class QVBoxLayout;
class ZoBaseAdapter;
class ZoLVItemView;
class ZoWidget;

// A vertical, scrollable list of fixed-size rows made by an adapter, with
// single or multiple selection.
class ZoListView : public QScrollArea {
    Q_OBJECT
public:
    explicit ZoListView(QWidget *parent = nullptr);

    // The adapter is not owned; setting one does not reload.
    void setAdapter(ZoBaseAdapter *adapter);
    ZoBaseAdapter *adapter() const { return _adapter; }
    void setMargin(int margin);
    void setSpacing(int spacing);
    QVector<ZoLVItemView *> itemViews() const { return _itemViews; }
    ZoWidget *contentWidget() const { return _contentWidget; }
    // Retires every row. Rows are deleted once control is back in the event
    // loop, so this is safe from inside a row's own signal.
    void clearItemViews();
    void reload();
    void reloadAndUpdate();
    void reloadAndRepaint();
    void refreshItemView(int index);
    void selectItemView(ZoLVItemView *itemView);
    void setMultiSelect(bool multiple);
    bool isMultiSelect() const { return _multiSelect; }
    void selectIndex(int index);

public slots:
    void onAdapterRefresh();
    void onClickItemView(ZoLVItemView *itemView);
    void onRightClickItemView(ZoLVItemView *itemView, int x, int y);
    void onDoubleClickItemView(ZoLVItemView *itemView);

signals:
    void clickItemView(ZoLVItemView *itemView);
    void rightClickItemView(ZoLVItemView *itemView, int x, int y);
    void doubleClickItemView(ZoLVItemView *itemView);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    ZoWidget *_contentWidget;
    QVBoxLayout *_layout;
    QPointer<ZoBaseAdapter> _adapter;
    QVector<ZoLVItemView *> _itemViews;
    bool _multiSelect = false;
};

#endif
