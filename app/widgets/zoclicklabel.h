#ifndef ZOCLICKLABEL_H
#define ZOCLICKLABEL_H

#include <QLabel>

// A label that reports every mouse release as a click.
class ZoClickLabel : public QLabel {
    Q_OBJECT
public:
    explicit ZoClickLabel(QWidget *parent = nullptr);

signals:
    void click(bool checked);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};

#endif
