#pragma once

#include "zolvitemview.h"

#include <QVector>

class QLabel;
class QPushButton;
class ZoDeviceGroup;
class ZoWidget;

// Row of the camera list: thumbnail, name, and an edit button (a group's
// menu, or the groups holding a camera).
class ZoYELMGroupView : public ZoLVItemView {
    Q_OBJECT
public:
    explicit ZoYELMGroupView(QWidget *parent = nullptr);

    // shown: the entries listed now, searched for groups holding a camera.
    void setDeviceGroup(ZoDeviceGroup *group, const QVector<ZoDeviceGroup *> &shown);
    ZoDeviceGroup *deviceGroup() const { return group; }
    void onSelectedChanged(bool selected) override;

    QLabel *thumbLabel() const { return thumb; }
    QLabel *nameLabel() const { return name; }
    QPushButton *editButton() const { return edit; }
    // The picture the thumbnail was last set from.
    const QString &thumbSource() const { return source; }

signals:
    void clickEditButton(ZoLVItemView *itemView);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    ZoDeviceGroup *group = nullptr;
    QLabel *thumb;
    QLabel *name;
    QPushButton *edit;
    QString source;
};

// A camera of the group dialog: a frame with thumbnail and name, and a
// check mark (select list) or a remove button (chosen list).
class ZoYELMGroupFrameView : public ZoLVItemView {
    Q_OBJECT
public:
    explicit ZoYELMGroupFrameView(QWidget *parent = nullptr);

    void setDeviceGroup(ZoDeviceGroup *group);
    ZoDeviceGroup *deviceGroup() const { return group; }
    QLabel *nameLabel() const { return name; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    // The check mark or the remove button.
    virtual QWidget *sideWidget() const = 0;

    ZoWidget *frame;

private:
    ZoDeviceGroup *group = nullptr;
    QLabel *thumb;
    QLabel *name;
};

class ZoYELMGroupSelectView : public ZoYELMGroupFrameView {
    Q_OBJECT
public:
    explicit ZoYELMGroupSelectView(QWidget *parent = nullptr);
    void onSelectedChanged(bool selected) override;

protected:
    QWidget *sideWidget() const override;

private:
    QLabel *check;
};

class ZoYELMGroupRemoveView : public ZoYELMGroupFrameView {
    Q_OBJECT
public:
    explicit ZoYELMGroupRemoveView(QWidget *parent = nullptr);
    void onSelectedChanged(bool selected) override;
    QPushButton *removeButton() const { return remove; }

signals:
    void clickRemoveButton(ZoYELMGroupRemoveView *view);

protected:
    QWidget *sideWidget() const override;

private:
    QPushButton *remove;
};

// The picture of an entry: its thumbnail file, else the placeholder.
QString zoGroupThumbSource(ZoDeviceGroup *group);
