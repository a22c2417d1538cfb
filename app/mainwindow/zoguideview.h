#pragma once

#include "zowidget.h"

class QLabel;
class QPushButton;
class QTextBrowser;

// The first-run guide over the whole window: a picture and an OK button.
class ZoGuideView : public ZoWidget {
    Q_OBJECT
public:
    explicit ZoGuideView(QWidget *parent = nullptr);

    QLabel *picture;
    QTextBrowser *text;
    QPushButton *okButton;

signals:
    void clickOkButton();

protected:
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void _onClickOKButton(bool checked);
};
