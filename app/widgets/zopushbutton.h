#ifndef ZOPUSHBUTTON_H
#define ZOPUSHBUTTON_H

#include <QPushButton>
#include <QString>

// An image button with a selected state: one set of normal, pressed and
// hover images for each state.
class ZoPushButton : public QPushButton {
    Q_OBJECT
public:
    explicit ZoPushButton(QWidget *parent = nullptr);

    bool isSelected() const { return _selected; }
    void setSelected(bool selected);
    void setImages(const QString &normal, const QString &pressed, const QString &hover,
                   const QString &selectedNormal, const QString &selectedPressed,
                   const QString &selectedHover);
    void setImages(const QString &normal, const QString &pressed, const QString &hover);
    void applyImages(const QString &normal, const QString &pressed, const QString &hover);

private:
    void applyCurrentImages();

    bool _selected = false;
    QString _normal, _pressed, _hover;
    QString _selectedNormal, _selectedPressed, _selectedHover;
};

#endif
