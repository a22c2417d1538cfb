/*
 * Declares a dialog that owns its movie and label; callers get both as borrowed pointers.
 */
#ifndef ZOLOADINGDIALOG_H
#define ZOLOADINGDIALOG_H

#include <QDialog>

class QLabel;
class QMovie;

// A small half-transparent dialog with the loading animation.
class ZoLoadingDialog : public QDialog {
    Q_OBJECT
public:
    explicit ZoLoadingDialog(QWidget *parent = nullptr);
    ~ZoLoadingDialog() override;

    QMovie *movie() const { return _movie; }
    QLabel *label() const { return _label; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // Created without a QObject parent, so the destructor must delete it.
    QMovie *_movie;
    QLabel *_label;
};

#endif
