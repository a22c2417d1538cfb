#pragma once

#include "zodialog.h"

class QLabel;
class QLineEdit;
class QLineEditFilter;
class QPushButton;
class ZoDeviceGroup;
class ZoDeviceGroupRemoveAdapter;
class ZoDeviceGroupSelectAdapter;
class ZoListView;
class ZoLVItemView;
class ZoToast;
class ZoWidget;
class ZoYELMGroupRemoveView;

// Puts 2 to 16 cameras together as a named group. It only builds the
// result; the caller saves it or copies it into the group being edited.
class ZoDeviceGroupSelectDialog : public ZoDialog {
    Q_OBJECT
public:
    enum { MaxDevices = 16, MaxNameLength = 20 };

    explicit ZoDeviceGroupSelectDialog(QWidget *parent = nullptr);
    ~ZoDeviceGroupSelectDialog() override;

    void setDeviceGroup(ZoDeviceGroup *group);
    // The result after an accepted OK, else null; owned by the dialog.
    ZoDeviceGroup *deviceGroup() const { return made; }

    // The grid layout value for n cameras.
    static int layoutForCount(int n);

    ZoListView *selectList;
    ZoListView *chosenList;
    ZoDeviceGroupSelectAdapter *selectAdapter;
    ZoDeviceGroupRemoveAdapter *removeAdapter;
    QLabel *countLabel;
    QLineEdit *nameField;
    QPushButton *okButton;
    QPushButton *closeButton;
    ZoToast *toast;

protected:
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void _onClickCloseButton(bool checked);
    void _onClickOkButton(bool checked);
    void _onClickSelectItemView(ZoLVItemView *itemView);
    void _onClickRemoveButton(ZoYELMGroupRemoveView *view);
    void _onNameTextChanged(const QString &text);

private:
    int selectedCount() const;
    void showCount(int n);
    void showToast(const QString &key);

    QLineEditFilter *nameFilter;
    ZoWidget *separator;
    ZoDeviceGroup *made = nullptr;
};
