#pragma once

#include <QObject>
#include <QString>

// The text table of the current language. All members are static.
class ZoLanguage : public QObject {
    Q_OBJECT
public:
    static void setRoot(const QString &path);
    // Loads the file of a shipped language ("chinese" or "english", with or
    // without ".lg"); any other name empties the table.
    static void setLanguage(const QString &name);
    static QString language();
    static QString translate(const QString &key);

    // The name is one of the shipped languages (with or without ".lg"); only
    // such names are ever joined into a path.
    static bool isKnownLanguage(const QString &name);

private:
    ZoLanguage() = delete;
};
