#ifndef ZOLOADINGVIEW_H
#define ZOLOADINGVIEW_H

#include "zowidget.h"

class QLabel;
class QMovie;

// Busy overlay: the loading animation in a centred square with a line of
// white text under it.
class ZoLoadingView : public ZoWidget {
    Q_OBJECT
public:
    explicit ZoLoadingView(QWidget *parent = nullptr);
    ~ZoLoadingView() override;

    static const char *const movieFile;

    // rect is in the view's parent's coordinates; an invalid one covers
    // (0, 0, owner width, owner height).
    void start(QWidget *owner, const QRect &rect = QRect());
    void stop();
    bool isLoading() const { return _loading; }
    void setText(const QString &text);
    void setHideOnClick(bool hide) { _hideOnClick = hide; }

    QMovie *movie() const { return _movie; }
    QLabel *pictureLabel() const { return _pictureLabel; }
    QLabel *textLabel() const { return _textLabel; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QMovie *_movie;
    QLabel *_pictureLabel;
    QLabel *_textLabel;
    bool _loading = false;
    bool _hideOnClick = false;
};

#endif
