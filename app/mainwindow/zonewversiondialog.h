/*
 * Declares the dialog that offers a newer version. The caller sets the two texts, runs the dialog
 * and reads the answer from its result; the accessors expose the child widgets without giving up
 * ownership.
 */
#ifndef ZONEWVERSIONDIALOG_H
#define ZONEWVERSIONDIALOG_H

#include "zodialog.h"

class QLabel;
class QPushButton;
class QTextBrowser;
class ZoWidget;

// Offers a newer version: its notes and number, download or later.
class ZoNewVersionDialog : public ZoDialog {
    Q_OBJECT
public:
    explicit ZoNewVersionDialog(QWidget *parent = nullptr);

    // Both come from the network and are shown as plain text.
    void setVersion(const QString &text);
    void setDescription(const QString &text);

    QLabel *titleLabel() const { return _titleLabel; }
    ZoWidget *line() const { return _line; }
    ZoWidget *contentFrame() const { return _frame; }
    QTextBrowser *descriptionView() const { return _description; }
    QLabel *versionLabel() const { return _versionLabel; }
    QPushButton *downloadButton() const { return _downloadButton; }
    QPushButton *laterButton() const { return _laterButton; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void _onClickOkButton();
    void _onClickCancelButton();

private:
    QLabel *_titleLabel;
    ZoWidget *_line;
    // Must stay declared before the description and the version label, since members are
    // initialised in this order and both are created with the frame as parent.
    ZoWidget *_frame;
    QTextBrowser *_description;
    QLabel *_versionLabel;
    QPushButton *_downloadButton;
    QPushButton *_laterButton;
};

#endif
