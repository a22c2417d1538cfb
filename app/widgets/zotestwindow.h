#ifndef ZOTESTWINDOW_H
#define ZOTESTWINDOW_H

#include <QMainWindow>

class ZoMenuView;

// A window that holds nothing but the help menu, filling it.
class ZoTestWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit ZoTestWindow(QWidget *parent = nullptr);

    // Makes a new menu panel and turns mouse tracking on, as the constructor
    // does.
    void setupUi();

    ZoMenuView *menuView() const { return _menuView; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    ZoMenuView *_menuView = nullptr;
};

#endif
