#pragma once

#include "zofileutils.h"

#include <QDomDocument>
#include <QXmlStreamReader>

// Reads one of the program's own small XML files (camera and group files)
// into a DOM document. The DOM parser recurses per nesting level and keeps
// the whole file, so a damaged or hostile file that is very large or very
// deeply nested is refused here before it reaches it, and so is one with a
// document type (entity declarations expand past both limits; the program
// never writes them); the file itself is left as it is.
namespace ZoXmlFile {

// Far above any file the program writes (a few hundred bytes, depth 3).
constexpr qint64 kMaxBytes = 1024 * 1024;
constexpr int kMaxDepth = 32;

// False when the file cannot be opened, is too large or too deep, or is not
// well-formed XML.
inline bool read(const QString &path, QDomDocument &doc) {
    QByteArray data;
    if (!ZoFileUtils::readSmallFile(path, kMaxBytes, data))
        return false;
    QXmlStreamReader scan(data);
    int depth = 0;
    while (!scan.atEnd()) {
        const QXmlStreamReader::TokenType token = scan.readNext();
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference)
            return false;
        if (token == QXmlStreamReader::StartElement && ++depth > kMaxDepth)
            return false;
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    if (scan.hasError())
        return false;
    return doc.setContent(data);
}

} // namespace ZoXmlFile
