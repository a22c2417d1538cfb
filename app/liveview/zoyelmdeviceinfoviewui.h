#pragma once

#include "zowidget.h"

class QLabel;
class QPushButton;
class ZoLoadingView;

// The white settings page of one camera: its identity, network and SD card,
// and the buttons to clean the card and unbind the camera.
class ZoYELMDeviceInfoViewUI : public ZoWidget {
    Q_OBJECT
public:
    explicit ZoYELMDeviceInfoViewUI(QWidget *parent = nullptr);

    // Looks of the cleanup button: disabled-looking without a card.
    void setCleanupEnabledLook(bool enabled);

    QPushButton *backButton;
    ZoWidget *content;
    QLabel *nameValue;
    QLabel *modelValue;
    QLabel *uidValue;
    QLabel *firmwareValue;
    QLabel *networkNameValue;
    QLabel *ipValue;
    QLabel *macValue;
    QLabel *freeValue;
    QLabel *totalValue;
    QPushButton *cleanupButton;
    QPushButton *unbindButton;
    ZoLoadingView *loadingView;

protected:
    void resizeEvent(QResizeEvent *event) override;
};
