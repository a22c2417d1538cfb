#ifndef ZODIRECTORYDIALOG_H
#define ZODIRECTORYDIALOG_H

#include "zodialog.h"

#include <QString>

class QLabel;
class QPushButton;

// Tells where a file was saved and offers to open that folder.
class ZoDirectoryDialog : public ZoDialog {
    Q_OBJECT
public:
    explicit ZoDirectoryDialog(QWidget *parent = nullptr);

    void setTitle(const QString &title);
    void setPath(const QString &path);
    QString path() const { return _path; }

    // The location handed to the desktop for a local folder.
    static QUrl folderUrl(const QString &path);

    QLabel *titleLabel() const { return _titleLabel; }
    QLabel *pathLabel() const { return _pathLabel; }
    QPushButton *openButton() const { return _openButton; }
    QPushButton *cancelButton() const { return _cancelButton; }
    QPushButton *closeButton() const { return _closeButton; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void _onClickOpenFolderButton(bool checked);
    void _onClickCancelButton(bool checked);

private:
    QLabel *_titleLabel;
    QLabel *_pathLabel;
    QPushButton *_openButton;
    QPushButton *_cancelButton;
    QPushButton *_closeButton;
    QString _path;
};

#endif
