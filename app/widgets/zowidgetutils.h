#ifndef ZOWIDGETUTILS_H
#define ZOWIDGETUTILS_H

#include <QFont>
#include <QObject>
#include <QString>

class QWidget;

// Style sheets and the font family shared by every screen. Each styling call
// replaces the widget's whole style sheet.
class ZoWidgetUtils : public QObject {
    Q_OBJECT
public:
    explicit ZoWidgetUtils(QObject *parent = nullptr);

    static const char *const fontFamily;

    static void setButtonImage(QWidget *widget, const QString &image);
    static void setButtonImages(QWidget *widget, const QString &normal, const QString &pressed,
                                const QString &hover);
    static void setLabelColor(QWidget *widget, int rgb);
    static void setBackgroundColor(QWidget *widget, const QString &selector, int rgb);
    static void setLabelBackgroundColor(QWidget *widget, int rgb);
    static void setButtonBackgroundColor(QWidget *widget, int rgb);
    static void setLabelImage(QWidget *widget, const QString &image);
    static QFont font(int pixelSize);
    static void setFont(QWidget *widget, int pixelSize);
    static void setToolTip(QWidget *widget, const QString &text);

    // The sheets the setters apply, for callers that combine them.
    static QString buttonImageSheet(const QString &image);
    static QString buttonImagesSheet(const QString &normal, const QString &pressed,
                                     const QString &hover);
    static QString labelColorSheet(int rgb);
    static QString backgroundColorSheet(const QString &selector, int rgb);
    static QString labelImageSheet(const QString &image);
    static QString withToolTipRule(const QString &sheet);
};

#endif
