#pragma once

#include <QString>

#include <limits>

// Numbers in the camera and group files: text that is not a base-10
// integer reads as 0.
inline int zoXmlInt(const QString &text) {
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok ? v : 0;
}

// The id after a counter kept in the settings file; a damaged counter
// (negative, or at the top of the range) starts over at 1 rather than
// overflowing.
inline int zoNextId(int counter) {
    return counter < 0 || counter == std::numeric_limits<int>::max() ? 1 : counter + 1;
}
