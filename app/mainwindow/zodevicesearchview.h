/*
 * Separates the page's controls from the interface other code connects to. The inner widget
 * creates and places the controls and reports user input; the outer view fills itself with that
 * widget and forwards its signals.
 */
#pragma once

#include "zowidget.h"

class QAction;
class QLabel;
class QLineEdit;
class QLineEditFilter;

// The controls are public so that owners can reach them through viewUi. They are children of this
// widget, which deletes them.
class ZoDeviceSearchViewUI : public ZoWidget {
    Q_OBJECT
public:
    explicit ZoDeviceSearchViewUI(QWidget *parent = nullptr);

    QLabel *background;
    QLabel *cartoon;
    QLabel *welcome;
    QLineEdit *codeField;
    QAction *leadingAction;
    QAction *searchAction;
    QLineEditFilter *filter;

signals:
    void clickSearch(const QString &code);
    void addDevice(const QString &code);

protected:
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void _onClickSearchAction(bool checked);
    void _onEditEnded();
};

// The page under the preview grid: a field for the device code a camera's
// phone application shows. It hands the text on as typed.
class ZoDeviceSearchView : public QWidget {
    Q_OBJECT
public:
    explicit ZoDeviceSearchView(QWidget *parent = nullptr);

    void clearCode();
    ZoDeviceSearchViewUI *viewUi() const { return ui; }

signals:
    // Sent for a click on the search icon, while addDevice is sent for the Return key.
    void clickSearchButton(const QString &code);
    void addDevice(const QString &code);

protected:
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void _onClickUISearch(const QString &code) { emit clickSearchButton(code); }
    void _onAddDevice(const QString &code) { emit addDevice(code); }

private:
    // A child of the view, deleted with it.
    ZoDeviceSearchViewUI *ui;
};
