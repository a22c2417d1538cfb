#pragma once

#include <QHeaderView>

// Horizontal header whose first section draws a check box that checks or
// unchecks every row.
class ZoDeviceHeaderView : public QHeaderView {
    Q_OBJECT
public:
    explicit ZoDeviceHeaderView(Qt::Orientation orientation, QWidget *parent = nullptr);

    bool isChecked() const { return checked; }
    void setChecked(bool on);

signals:
    void onAllCheckedChanged(int state);

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;

private:
    bool inFirstSection(const QPoint &pos) const;

    bool hovered = false;
    bool pressed = false;
    bool checked = false;
};
