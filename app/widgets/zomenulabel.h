#ifndef ZOMENULABEL_H
#define ZOMENULABEL_H

#include <QWidget>

class QLabel;
class ZoWidget;

// One entry of the help menu: text, optional drop-down mark, a line at the
// bottom and a background with its own radius at each corner.
class ZoMenuLabel : public QWidget {
    Q_OBJECT
public:
    explicit ZoMenuLabel(QWidget *parent = nullptr);

    static const char *const arrowImage;

    void setSelected(bool selected);
    bool isSelected() const { return _selected; }
    void setText(const QString &text);
    QString text() const;
    void setAlignment(Qt::Alignment alignment);
    void setRadius(int topLeft, int bottomLeft, int topRight, int bottomRight);
    void setArrowVisible(bool visible);

    QLabel *textLabel() const { return _textLabel; }
    QLabel *arrowLabel() const { return _arrowLabel; }
    ZoWidget *separator() const { return _separator; }

signals:
    void click();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *_textLabel;
    QLabel *_arrowLabel;
    ZoWidget *_separator;
    bool _selected = false;
    int _topLeft = 0;
    int _bottomLeft = 0;
    int _topRight = 0;
    int _bottomRight = 0;
};

#endif
