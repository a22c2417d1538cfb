// Thumbnails of camera-list entries: a camera's own last picture, or a
// mosaic of a group's first four cameras.
#include "zodevicegroup.h"

#include "zodevice.h"
#include "zofileutils.h"
#include "zosavefile.h"
#include "zoyelmdevice.h"

#include <QDebug>
#include <QFile>
#include <QImage>
#include <QPainter>

namespace {

constexpr int kMosaicWidth = 1920;
constexpr int kMosaicHeight = 1080;

} // namespace

QString ZoDeviceGroup::deviceThumbPath(int index) {
    if (index < 0 || index >= _devices.size() || !_devices.at(index))
        return QString();
    const QString uid = _devices.at(index)->deviceUid();
    if (!ZoYELMDevice::isSafeUid(uid))
        return QString();
    ZoFileUtils files;
    return QStringLiteral("%1/thumb.jpg").arg(files.cacheDir(uid));
}

QString ZoDeviceGroup::thumbPath() {
    if (type == SingleDevice)
        return deviceThumbPath(0);
    ZoFileUtils files;
    const QString path = QStringLiteral("%1/thumb.jpg").arg(files.cacheDir(key()));
    qDebug() << "path = " << path;
    if (thumbValid && QFile::exists(path))
        return path;
    if (!buildMosaic(path))
        return QString();
    thumbValid = true;
    return path;
}

bool ZoDeviceGroup::buildMosaic(const QString &path) {
    QFile::remove(path);
    QImage pictures[4];
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        const QString p = deviceThumbPath(i);
        if (!p.isEmpty())
            pictures[i].load(p);
        any = any || !pictures[i].isNull();
    }
    if (!any)
        return false;
    QImage mosaic(kMosaicWidth, kMosaicHeight, QImage::Format_RGB32);
    mosaic.fill(Qt::black);
    {
        QPainter painter(&mosaic);
        const int w = kMosaicWidth / 2;
        const int h = kMosaicHeight / 2;
        for (int i = 0; i < 4; ++i) {
            if (!pictures[i].isNull())
                painter.drawImage(QRect((i % 2) * w, (i / 2) * h, w, h), pictures[i]);
        }
    }
    return ZoSaveFile::write(path, ZoSaveFile::Shared,
                             [&mosaic](QIODevice &out) { return mosaic.save(&out, "JPG"); });
}
