/*
 * Declares the camera column in two layers: a widget that holds and places the controls, and a
 * view around it that holds the lists and turns control events into signals about groups. The view
 * keeps three lists by kind and a fourth, shown, for the rows on display. The owner passes in
 * entries through setDeviceGroups and listens to the signals; the view deletes none of the
 * entries.
 */
#pragma once

#include "zowidget.h"

#include <QVector>

class ClickLabel;
class QAction;
class QLabel;
class QLineEdit;
class QLineEditFilter;
class QPushButton;
class ZoDeviceGroup;
class ZoDeviceGroupAdapter;
class ZoListView;
class ZoLVItemView;

// Holds the controls and leaves the reactions to ZoCamerasView, which connects them through the
// public fields. The choice labels are hidden except between showListChoices and hideListChoices.
class ZoCamerasViewUI : public ZoWidget {
    Q_OBJECT
public:
    explicit ZoCamerasViewUI(QWidget *parent = nullptr);

    void layoutUi(int w, int h);
    void showListChoices(const QString &first, const QString &second, int firstValue,
                         int secondValue);
    void hideListChoices();
    bool isListChoicesVisible() const;

    ClickLabel *title;
    ClickLabel *arrow;
    QLabel *hint;
    QPushButton *addButton;
    ZoWidget *separator;
    QLineEdit *searchField;
    QLineEditFilter *searchFilter;
    QAction *groupAction;
    ZoListView *list;
    ZoDeviceGroupAdapter *adapter;
    ClickLabel *firstChoice;
    ClickLabel *secondChoice;

protected:
    void resizeEvent(QResizeEvent *event) override;
};

// The column of cameras and groups: a mode choice (all, cameras, groups),
// a name filter, an add button and a new-group action. Works from its own
// copies of the manager's list, taken at setDeviceGroups.
class ZoCamerasView : public QWidget {
    Q_OBJECT
public:
    // The values pass as plain int through the choice labels and come back to setListMode.
    enum Mode { AllMode = 0, CamerasMode = 1, GroupsMode = 2 };

    explicit ZoCamerasView(QWidget *parent = nullptr);

    void setDeviceGroups(const QVector<ZoDeviceGroup *> &groups);
    void updateDeviceGroup(ZoDeviceGroup *group);
    void refresh();
    void setListMode(int mode);
    void applyListMode();
    int listMode() const { return mode; }

    ZoCamerasViewUI *viewUi() const { return ui; }
    const QVector<ZoDeviceGroup *> &allGroups() const { return all; }
    const QVector<ZoDeviceGroup *> &shownGroups() const { return shown; }

signals:
    // The group in the signals that carry one is null if the row view is not a group row.
    void rightClickDevice(ZoDeviceGroup *group, int x, int y);
    void clickDevice(ZoDeviceGroup *group);
    void doubleClickDevice(ZoDeviceGroup *group);
    void clickDeviceEdit(ZoDeviceGroup *group);
    void clickAddDevice();
    void clickAddGroup();

protected:
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void _onRightClickDevice(ZoLVItemView *itemView, int x, int y);
    void _onClickDevice(ZoLVItemView *itemView);
    void _onDoubleClickDevice(ZoLVItemView *itemView);
    void _onClickAdapterEditButton(ZoLVItemView *itemView);
    void _onClickAddDevice(bool checked);
    void _onClickGroup(bool checked);
    void _onGroupFilterEndedEdit(const QString &filter);
    void _onClickTitleLabel();
    void _onClickListLabel();

private:
    const QVector<ZoDeviceGroup *> &source() const;
    void showShown();

    ZoCamerasViewUI *ui;
    QVector<ZoDeviceGroup *> all;
    QVector<ZoDeviceGroup *> cameras;
    QVector<ZoDeviceGroup *> groups;
    // What the adapter is given, set again by the mode and by the name filter.
    QVector<ZoDeviceGroup *> shown;
    int mode = AllMode;
};
