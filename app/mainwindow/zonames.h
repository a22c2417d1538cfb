#pragma once

#include <QString>

// A camera or group name as the user typed it, without the control
// characters that the XML files cannot hold.
inline QString zoCleanName(const QString &name) {
    QString clean;
    clean.reserve(name.size());
    for (const QChar c : name) {
        if (c.category() != QChar::Other_Control)
            clean.append(c);
    }
    return clean;
}
