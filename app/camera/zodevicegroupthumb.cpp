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
#include <QImageReader>
#include <QPainter>

namespace {

constexpr int kMosaicWidth = 1920;
constexpr int kMosaicHeight = 1080;
// The largest picture a camera makes; a "thumbnail" beyond it is not one of
// ours and could take gigabytes to decode.
constexpr int kMaxPictureSide = 4096;

// The picture at path, read only once its stated size is known to be sane.
QImage readPicture(const QString &path) {
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxPictureSide || size.height() > kMaxPictureSide) {
        qWarning("%s: %dx%d is no camera picture, not read", qPrintable(path), size.width(),
                 size.height());
        return QImage();
    }
    return reader.read();
}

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
        if (!p.isEmpty() && QFile::exists(p))
            pictures[i] = readPicture(p);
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
