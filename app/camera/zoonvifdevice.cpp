/*
 * Creates preview inputs through a registered factory, giving it the path of preview.mp4 beside
 * the executable.
 */
#include "zoonvifdevice.h"

#include <QCoreApplication>
#include <QDir>

std::atomic<ZoOnvifDevice::PreviewInputFactory> ZoOnvifDevice::factory{nullptr};

ZoOnvifDevice::ZoOnvifDevice(QObject *parent) : ZoDevice(parent) {}

void ZoOnvifDevice::setPreviewInputFactory(PreviewInputFactory f) {
    factory.store(f);
}

QString ZoOnvifDevice::previewSource() {
    return QDir(QCoreApplication::applicationDirPath()).filePath("preview.mp4");
}

ZoBasePlayerInput *ZoOnvifDevice::createPreviewInput() {
    // Loaded once, so the null test and the call use the same pointer.
    const PreviewInputFactory f = factory.load();
    return f ? f(previewSource()) : nullptr;
}
