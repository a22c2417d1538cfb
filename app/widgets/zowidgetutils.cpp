/*
 * Builds Qt style sheet texts and sets them on widgets. A sheet setter gets its text from the
 * matching function that returns a sheet and hands it to applySheet(), which leaves the widget
 * alone if it has that text already. A widget has one sheet, so two such setters on the same
 * widget do not add up: the later one wins. Fonts and tool tips are set as widget properties and
 * leave the sheet as it is.
 */
#include "zowidgetutils.h"

#include <QWidget>

// Every rule ends with "}" alone: a ";" after a closing brace makes Qt's
// parser drop the rule that follows it.

namespace {

// Alpha runs from 0 to 255 here. For 0x666666 and 255 the text is rgba(102, 102, 102, 255).
QString rgbaText(int rgb, int alpha) {
    return QString("rgba(%1, %2, %3, %4)")
        .arg((rgb >> 16) & 0xff)
        .arg((rgb >> 8) & 0xff)
        .arg(rgb & 0xff)
        .arg(alpha);
}

// Setting a sheet re-polishes the widget and its children even when the
// sheet is the one it has; a tile sets its buttons' states at every camera
// change, most often to what they already are.
void applySheet(QWidget *widget, const QString &sheet) {
    if (widget->styleSheet() != sheet)
        widget->setStyleSheet(sheet);
}

} // namespace

const char *const ZoWidgetUtils::fontFamily = "Microsoft YaHei";

ZoWidgetUtils::ZoWidgetUtils(QObject *parent) : QObject(parent) {}

// A tool tip is styled by the sheet of the widget it belongs to, so its rule has to travel with
// the button's own.
QString ZoWidgetUtils::withToolTipRule(const QString &sheet) {
    return QString("%1\nQToolTip{background-color:#ffffff;border:1px;border-color:#888888;"
                   "color:#222222;}")
        .arg(sheet);
}

QString ZoWidgetUtils::buttonImageSheet(const QString &image) {
    return withToolTipRule(QString("QPushButton{border-image:url(%1);}").arg(image));
}

QString ZoWidgetUtils::buttonImagesSheet(const QString &normal, const QString &pressed,
                                         const QString &hover) {
    // An empty pressed or hover name leaves that rule out, and the normal image then serves for
    // the state.
    QString sheet = QString("QPushButton{border-image:url(%1);}").arg(normal);
    if (!pressed.isEmpty())
        sheet += QString("\nQPushButton:pressed{border-image:url(%1);}").arg(pressed);
    if (!hover.isEmpty())
        sheet += QString("\nQPushButton:hover{border-image:url(%1);}").arg(hover);
    return withToolTipRule(sheet);
}

QString ZoWidgetUtils::labelColorSheet(int rgb) {
    return QString("QLabel{color:%1;}").arg(rgbaText(rgb, 255));
}

QString ZoWidgetUtils::backgroundColorSheet(const QString &selector, int rgb) {
    // Both places are filled by one arg() call, so a place marker inside the selector would stay
    // as it is.
    return QString("%1{background-color:%2;}").arg(selector, rgbaText(rgb, 255));
}

QString ZoWidgetUtils::labelImageSheet(const QString &image) {
    return QString("QLabel{border-image:url(%1);}").arg(image);
}

void ZoWidgetUtils::setButtonImage(QWidget *widget, const QString &image) {
    applySheet(widget, buttonImageSheet(image));
}

void ZoWidgetUtils::setButtonImages(QWidget *widget, const QString &normal, const QString &pressed,
                                    const QString &hover) {
    applySheet(widget, buttonImagesSheet(normal, pressed, hover));
}

void ZoWidgetUtils::setLabelColor(QWidget *widget, int rgb) {
    applySheet(widget, labelColorSheet(rgb));
}

void ZoWidgetUtils::setBackgroundColor(QWidget *widget, const QString &selector, int rgb) {
    applySheet(widget, backgroundColorSheet(selector, rgb));
}

void ZoWidgetUtils::setLabelBackgroundColor(QWidget *widget, int rgb) {
    setBackgroundColor(widget, "QLabel", rgb);
}

void ZoWidgetUtils::setButtonBackgroundColor(QWidget *widget, int rgb) {
    setBackgroundColor(widget, "QPushButton", rgb);
}

void ZoWidgetUtils::setLabelImage(QWidget *widget, const QString &image) {
    applySheet(widget, labelImageSheet(image));
}

QFont ZoWidgetUtils::font(int pixelSize) {
    // Family first, with default size and weight; the size is then set in pixels, which does not
    // depend on the screen's dots per inch. It must be above 0.
    QFont font(fontFamily, -1, -1, false);
    font.setPixelSize(pixelSize);
    return font;
}

void ZoWidgetUtils::setFont(QWidget *widget, int pixelSize) {
    widget->setFont(font(pixelSize));
}

void ZoWidgetUtils::setToolTip(QWidget *widget, const QString &text) {
    widget->setToolTip(text);
}
