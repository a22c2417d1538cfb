#ifndef ZONOSDCARDVIEW_H
#define ZONOSDCARDVIEW_H

#include "zowidget.h"

class QLabel;
class ZoClickLabel;

// Translucent panel over the playback page when the camera has no SD card.
class ZoNoSdcardView : public ZoWidget {
    Q_OBJECT
public:
    explicit ZoNoSdcardView(QWidget *parent = nullptr);

    QLabel *messageLabel() const { return _messageLabel; }
    ZoClickLabel *backLabel() const { return _backLabel; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QLabel *_messageLabel;
    ZoClickLabel *_backLabel;
};

#endif
