#ifndef ZODIALOG_H
#define ZODIALOG_H

#include <QDialog>
#include <QPoint>
#include <QRect>

// Base of the program's frameless dialogs: dragged with the left button and
// placed over its parent or over any widget on the screen.
//
// Dialogs are real windows (Qt::Dialog), even with a parent: a frameless
// child widget would not block its window while exec() runs. Their geometry
// is therefore in screen coordinates; placeInParent() converts.
class ZoDialog : public QDialog {
    Q_OBJECT
public:
    explicit ZoDialog(QWidget *parent = nullptr);

    // The flags every dialog of the program uses.
    static Qt::WindowFlags dialogWindowFlags();

    void setMovable(bool movable) { _movable = movable; }
    bool isMovable() const { return _movable; }

    void moveTo(int x, int y);
    void initGeometry(QWidget *parent, int width, int height);

    static void centerOn(QWidget *anchor, QWidget *dialog);
    static QPoint boundPoint(const QPoint &point, const QRect &rect);
    // Sets the geometry of a dialog given in its parent's coordinates; a
    // dialog that is a window is mapped to the screen.
    static void placeInParent(QWidget *dialog, const QRect &rectInParent);
    // Where a drag may take the dialog: its parent's area, or without a
    // parent the available area of the screen under globalPos.
    QRect dragBounds(const QPoint &globalPos) const;

    // A dialog whose subclass set the frameless flag alone has turned into a
    // child widget again; it becomes a window, over the same place, before
    // it shows. A window over its parent shows where it was last placed or
    // left in the parent, wherever the parent has moved since (a dialog made
    // once is shown again and again).
    void setVisible(bool visible) override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    // Notes where the dialog is now, on the screen and in its parent.
    void rememberPlace();

    bool _movable = true;
    bool _placed = false;
    QRect _placeOnScreen;
    QRect _placeInParent;
    bool _pressed = false;
    QPoint _location;
};

#endif
