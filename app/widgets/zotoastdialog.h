#ifndef ZOTOASTDIALOG_H
#define ZOTOASTDIALOG_H

#include <QDialog>

class QLabel;
class QTimer;

// A modal toast: a white box with one blue line that ends after its time or
// on a click. exec() returns Accepted either way.
class ZoToastDialog : public QDialog {
    Q_OBJECT
public:
    explicit ZoToastDialog(QWidget *parent = nullptr);

    void setText(const QString &text);
    void setPadding(int x, int y);
    int exec(int msec);
    void centerInParent();

    QLabel *label() const { return _label; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void _invokeTimer();

private:
    using QDialog::exec;

    QLabel *_label;
    QTimer *_timer;
    int _paddingX = 10;
    int _paddingY = 5;
};

#endif
