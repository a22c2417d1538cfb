// The camera file: one XML document per camera, named by its UID.
#include "zoyelmdevice.h"

#include "zofileutils.h"
#include "zosavefile.h"
#include "zoxmlfile.h"
#include "zoxmlvalue.h"

#include <QDebug>
#include <QDomDocument>
#include <QFile>
#include <QLocale>
#include <QXmlStreamWriter>

#include <cmath>

namespace {

const char kFolder[] = "ZoYELM";
const char kRoot[] = "ZoYELMDevice";

} // namespace

// The UID becomes the file name, so one that fails isSafeUid() gives an empty path, which save()
// and remove() both report as 0. A UID of CAM01 gives CAM01.xml in the camera folder.
QString ZoYELMDevice::filePath() {
    if (!isSafeUid(_uid))
        return QString();
    ZoFileUtils files;
    return QStringLiteral("%1/%2.xml").arg(files.devicesDir(QString::fromLatin1(kFolder)), _uid);
}

// Returns 1 once the file is written and 0 on failure. The id is settled before the path is
// checked, so a camera whose save fails keeps its new id and a later save uses it again.
int ZoYELMDevice::save() {
    if (_deviceId < 0) {
        _deviceId = zoNextId(getMaxDeviceId());
        setMaxDeviceId(_deviceId);
    }
    const QString path = filePath();
    if (path.isEmpty())
        return 0;
    return writeToFile(path);
}

// Gives 1 only when a file was really deleted; a file that was not there counts as 0, as does a
// UID without a path.
int ZoYELMDevice::remove() {
    const QString path = filePath();
    return !path.isEmpty() && QFile::remove(path) ? 1 : 0;
}

int ZoYELMDevice::writeToFile(const QString &path) {
    qDebug() << "ZoYELMDevice writeToFile " << path;
    // The file holds the password: readable by the user only, and replaced
    // whole so a crash never leaves a half-written camera.
    return ZoSaveFile::write(path, ZoSaveFile::Private,
                             [this](QIODevice &out) {
                                 QXmlStreamWriter writer(&out);
                                 writeXml(writer);
                                 // The writer ignores further output after its first failed write
                                 // and keeps the error set, so one check at the end covers every
                                 // element.
                                 return !writer.hasError();
                             })
               ? 1
               : 0;
}

// Each tag here must also be known to setAttribute(), or the value is written but lost on the next
// load.
void ZoYELMDevice::writeXml(QXmlStreamWriter &writer) {
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(4);
    writer.writeStartDocument();
    writer.writeStartElement(QString::fromLatin1(kRoot));
    writer.writeTextElement(QStringLiteral("deviceId"), QString::number(_deviceId));
    writer.writeTextElement(QStringLiteral("name"), _name);
    writer.writeTextElement(QStringLiteral("ip"), _ip);
    writer.writeTextElement(QStringLiteral("uid"), _uid);
    writer.writeTextElement(QStringLiteral("password"), _password);
    writer.writeTextElement(QStringLiteral("port"), QString::number(_port));
    writer.writeTextElement(QStringLiteral("mode"), QString::number(_mode.load()));
    // The shortest text that reads back as the same double: 0.1 is stored as 0.1, while the
    // default six digits would round finer values.
    writer.writeTextElement(QStringLiteral("volume"),
                            QString::number(_volume, 'g', QLocale::FloatingPointShortest));
    writer.writeEndElement();
    writer.writeEndDocument();
}

// Returns -1 when the file cannot be read, else 0. Fields without an element keep the value they
// had, and if a tag occurs twice the later one wins.
int ZoYELMDevice::readFromFile(const QString &path) {
    QDomDocument doc(QString::fromLatin1(kRoot));
    if (!ZoXmlFile::read(path, doc))
        return -1;
    for (QDomNode n = doc.documentElement().firstChild(); !n.isNull(); n = n.nextSibling()) {
        if (!n.isElement())
            continue;
        const QDomElement e = n.toElement();
        setAttribute(e.tagName(), e.text());
    }
    return 0;
}

// Unknown tags are ignored, so a file with extra elements still loads.
void ZoYELMDevice::setAttribute(const QString &tag, const QString &text) {
    if (tag == QLatin1String("deviceId")) {
        _deviceId = zoXmlInt(text);
    } else if (tag == QLatin1String("name")) {
        _name = text;
    } else if (tag == QLatin1String("ip")) {
        _ip = text;
    } else if (tag == QLatin1String("uid")) {
        _uid = text;
    } else if (tag == QLatin1String("password")) {
        _password = text;
    } else if (tag == QLatin1String("port")) {
        _port = zoXmlInt(text);
    } else if (tag == QLatin1String("mode")) {
        _mode.store(zoXmlInt(text));
    } else if (tag == QLatin1String("volume")) {
        bool ok = false;
        // The conversion also accepts words such as inf and nan, hence the finite test. Those and
        // plain non-numbers become 0.0; there is no range limit, so 2.5 stays 2.5.
        const double v = text.toDouble(&ok);
        _volume = ok && std::isfinite(v) ? v : 0.0;
    }
}
