#pragma once

#include <QString>

// Numbers in the camera and group files: text that is not a base-10
// integer reads as 0.
inline int zoXmlInt(const QString &text) {
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok ? v : 0;
}
