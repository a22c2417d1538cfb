// The group file: one XML document per camera-list entry, named by its key.
#include "zodevicegroup.h"

#include "zofileutils.h"
#include "zosavefile.h"
#include "zoxmlfile.h"
#include "zoxmlvalue.h"
#include "zoyelmdevice.h"

#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamWriter>

#include <limits>

namespace {

const char kFolder[] = "ZoYELMGroup";
const char kRoot[] = "ZoDeviceGroup";

} // namespace

QString ZoDeviceGroup::filePath() {
    const QString name = key();
    // A single camera's entry is named by a UID, which must be safe to use
    // as a file name; a group's key is its number.
    if (type == SingleDevice ? !ZoYELMDevice::isSafeUid(name) : _groupId < 1)
        return QString();
    ZoFileUtils files;
    return QStringLiteral("%1/%2.xml").arg(files.devicesDir(QString::fromLatin1(kFolder)), name);
}

bool ZoDeviceGroup::save() {
    if (type != SingleDevice && _groupId < 1) {
        // The counter lives in the settings file; when that was lost or
        // damaged, the next id may already name a stored group, whose file
        // the new one must not replace.
        int id = zoNextId(getMaxGroupId());
        ZoFileUtils files;
        const QString folder = files.devicesDir(QString::fromLatin1(kFolder));
        while (id < std::numeric_limits<int>::max() &&
               QFile::exists(QStringLiteral("%1/%2.xml").arg(folder).arg(id)))
            ++id;
        _groupId = id;
        setMaxGroupId(_groupId);
    }
    const QString path = filePath();
    return ZoSaveFile::write(path, ZoSaveFile::Shared, [this](QIODevice &out) {
        QXmlStreamWriter w(&out);
        w.setAutoFormatting(true);
        w.setAutoFormattingIndent(4);
        w.writeStartDocument();
        w.writeStartElement(QString::fromLatin1(kRoot));
        w.writeTextElement(QStringLiteral("groupId"), QString::number(_groupId));
        w.writeTextElement(QStringLiteral("type"), QString::number(type));
        w.writeTextElement(QStringLiteral("layout"), QString::number(layout));
        w.writeTextElement(QStringLiteral("groupIndex"), QString::number(groupIndex));
        w.writeTextElement(QStringLiteral("name"), _name);
        w.writeStartElement(QStringLiteral("uids"));
        w.writeAttribute(QStringLiteral("count"), QString::number(_uids.size()));
        for (const QString &uid : _uids)
            w.writeTextElement(QStringLiteral("uid"), uid);
        w.writeEndElement();
        w.writeEndElement();
        w.writeEndDocument();
        return !w.hasError();
    });
}

bool ZoDeviceGroup::readFromFile(const QString &path) {
    QDomDocument doc(QString::fromLatin1(kRoot));
    if (!ZoXmlFile::read(path, doc))
        return false;
    for (QDomNode n = doc.documentElement().firstChild(); !n.isNull(); n = n.nextSibling()) {
        if (!n.isElement())
            continue;
        const QDomElement e = n.toElement();
        const QString tag = e.tagName();
        if (tag == QLatin1String("uids")) {
            for (QDomNode u = e.firstChild(); !u.isNull(); u = u.nextSibling()) {
                if (!u.isElement())
                    continue;
                // A UID that could not name a camera file names no camera;
                // keeping it would carry it into later paths.
                const QString uid = u.toElement().text();
                if (ZoYELMDevice::isSafeUid(uid))
                    _uids.append(uid);
            }
        } else if (tag == QLatin1String("name")) {
            _name = e.text();
        } else if (tag == QLatin1String("type")) {
            type = zoXmlInt(e.text());
        } else if (tag == QLatin1String("layout")) {
            layout = zoXmlInt(e.text());
        } else if (tag == QLatin1String("groupIndex")) {
            groupIndex = zoXmlInt(e.text());
        } else if (tag == QLatin1String("groupId")) {
            _groupId = zoXmlInt(e.text());
        }
    }
    // A group's file is named by its id. When the id element is damaged,
    // that name still says which group this is; without an id the next save
    // would write the group again under a new one beside this file, and the
    // copies would multiply from start to start.
    if (type != SingleDevice && _groupId < 1) {
        bool ok = false;
        const int named = QFileInfo(path).completeBaseName().toInt(&ok, 10);
        if (ok && named > 0)
            _groupId = named;
    }
    return true;
}

bool ZoDeviceGroup::remove() {
    const QString path = filePath();
    return !path.isEmpty() && QFile::remove(path);
}
