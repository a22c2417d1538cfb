#pragma once

#include "zodevice.h"

#include <QString>

#include <atomic>

// The second device kind: a camera whose preview is a media file read by
// the file input. Connecting and cancelling stay abstract, so only a
// subclass can be made; nothing in the program makes one.
class ZoOnvifDevice : public ZoDevice {
    Q_OBJECT
public:
    explicit ZoOnvifDevice(QObject *parent = nullptr);

    // Made by the media layer, which registers it (the camera layer sits
    // below the inputs).
    typedef ZoBasePlayerInput *(*PreviewInputFactory)(const QString &source);
    static void setPreviewInputFactory(PreviewInputFactory factory);
    // The local file every device of this kind previews.
    static QString previewSource();

    int type() override { return KindOnvif; }
    int init() override { return 0; }
    int uninit() override { return 0; }
    bool isOnline() override { return true; }
    bool isConnected() override { return true; }
    // A new file input on previewSource, or null before the media layer
    // registered its factory.
    ZoBasePlayerInput *createPreviewInput() override;

private:
    static std::atomic<PreviewInputFactory> factory;
};
