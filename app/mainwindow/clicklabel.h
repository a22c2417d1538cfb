#pragma once

#include <QLabel>

// A label that reports a release of the mouse over it and carries a value
// (the list mode a choice stands for).
class ClickLabel : public QLabel {
    Q_OBJECT
public:
    explicit ClickLabel(QWidget *parent = nullptr);

    int value() const { return _value; }
    void setValue(int value) { _value = value; }

signals:
    void click();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    int _value = 0;
};
