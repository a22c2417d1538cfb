/*
 * Keeps six image names and hands the three of the current state to ZoWidgetUtils. Setting the
 * images or the selected flag applies them at once, so the two can be called in either order.
 */
#include "zopushbutton.h"

#include "zowidgetutils.h"

ZoPushButton::ZoPushButton(QWidget *parent) : QPushButton(parent) {}

void ZoPushButton::setSelected(bool selected) {
    _selected = selected;
    applyCurrentImages();
}

void ZoPushButton::setImages(const QString &normal, const QString &pressed, const QString &hover,
                             const QString &selectedNormal, const QString &selectedPressed,
                             const QString &selectedHover) {
    _normal = normal;
    _pressed = pressed;
    _hover = hover;
    _selectedNormal = selectedNormal;
    _selectedPressed = selectedPressed;
    _selectedHover = selectedHover;
    applyCurrentImages();
}

// Uses the same set twice, so selecting the button doesn't change its look.
void ZoPushButton::setImages(const QString &normal, const QString &pressed, const QString &hover) {
    setImages(normal, pressed, hover, normal, pressed, hover);
}

// Stores nothing: the next setSelected() or setImages() replaces what is applied here.
void ZoPushButton::applyImages(const QString &normal, const QString &pressed,
                               const QString &hover) {
    ZoWidgetUtils::setButtonImages(this, normal, pressed, hover);
}

void ZoPushButton::applyCurrentImages() {
    if (_selected)
        applyImages(_selectedNormal, _selectedPressed, _selectedHover);
    else
        applyImages(_normal, _pressed, _hover);
}
