/*
 * Declares a text panel that hands out its inner browser for anything beyond setting the text.
 */
#ifndef ZOSCROLLLABEL_H
#define ZOSCROLLLABEL_H

#include <QScrollArea>

class QTextBrowser;

// A text browser in a white scroll area.
class ZoScrollLabel : public QScrollArea {
    Q_OBJECT
public:
    explicit ZoScrollLabel(QWidget *parent = nullptr);

    QTextBrowser *textBrowser() const { return _browser; }
    void setText(const QString &text);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // Owned by the area once setWidget() has taken it.
    QTextBrowser *_browser;
};

#endif
