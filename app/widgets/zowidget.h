/*
 * Holds the fill and border values that paintEvent() draws, for use as it is or as a base class.
 * Nothing is visible at first: the fill's alpha and the border's width are both 0, and a border
 * needs a width as well as a colour.
 */
#ifndef ZOWIDGET_H
#define ZOWIDGET_H

#include <QColor>
#include <QWidget>

// Plain panel: a rounded rectangle of one colour with an optional border.
class ZoWidget : public QWidget {
    Q_OBJECT
public:
    explicit ZoWidget(QWidget *parent = nullptr);

    QColor backgroundColor() const { return _backgroundColor; }
    void setBackgroundColor(const QColor &color);
    void setBackgroundColor(int rgb, int alpha);

    void setBorderWidth(int width);
    void setBorderRadius(int radius);
    void setBorderColor(const QColor &color);
    void setBorder(int width, int radius, int rgb, int alpha);
    void setBorder(int width, int radius, const QColor &color);

    int borderWidth() const { return _borderWidth; }
    int borderRadius() const { return _borderRadius; }
    QColor borderColor() const { return _borderColor; }

    // Bits above the low 24 of rgb are ignored, so the alpha comes as a number of its own.
    static QColor color(int rgb, int alpha);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _backgroundColor{255, 255, 255, 0};
    int _borderWidth = 0;
    int _borderRadius = 0;
    QColor _borderColor{255, 255, 255, 0};
};

#endif
