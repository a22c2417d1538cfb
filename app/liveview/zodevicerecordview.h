#pragma once

#include "zowidget.h"

class QLabel;
class QPushButton;

// The bar over a tile while it records: elapsed time, cancel and save.
class ZoDeviceRecordView : public ZoWidget {
    Q_OBJECT
public:
    explicit ZoDeviceRecordView(QWidget *parent = nullptr);

    void setTime(double seconds);
    static QString timeText(double seconds);

    QLabel *timeLabel() const { return _timeLabel; }
    QPushButton *cancelButton() const { return _cancelButton; }
    QPushButton *saveButton() const { return _saveButton; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QLabel *_titleLabel;
    QLabel *_timeLabel;
    QPushButton *_cancelButton;
    QPushButton *_saveButton;
};
