#ifndef ZOMENUVIEW_H
#define ZOMENUVIEW_H

#include <QPointF>
#include <QString>
#include <QWidget>

class ZoMenuLabel;

// The help menu: the user manual, and the language with a second column of
// the two languages.
class ZoMenuView : public QWidget {
    Q_OBJECT
public:
    explicit ZoMenuView(QWidget *parent = nullptr);

    void setCurrentLanguage(const QString &language);
    void showLanguageItems();
    void hideLanguageItems();
    bool isLanguageItemsVisible() const;

    // Whether point lies in the widget's geometry, its last column and row
    // left out.
    static bool contains(QWidget *widget, const QPointF &point);

    ZoMenuLabel *helpItem() const { return _help; }
    ZoMenuLabel *languageItem() const { return _language; }
    ZoMenuLabel *englishItem() const { return _english; }
    ZoMenuLabel *chineseItem() const { return _chinese; }

signals:
    void clickHelp();
    void clickLanguage(QString language);

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void _onClickHelp();
    void _onClickLanguage();
    void _onClickEnglish();
    void _onClickChinese();

private:
    ZoMenuLabel *_help;
    ZoMenuLabel *_language;
    ZoMenuLabel *_english;
    ZoMenuLabel *_chinese;
};

#endif
