#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

// One line of resources/images.txt.
struct ArtEntry {
    QString path; // ":/resources/<name>"
    QSize size;
    QString theme;
    QString meaning;
};

// Reads the picture list; returns false and fills error when it cannot.
bool readArtManifest(const QString &file, QVector<ArtEntry> *entries, QString *error);

// Every ":/resources/..." literal in the C++ sources, style sheets and
// resource lists below dir, with the file and line where it stands.
struct ArtUse {
    QString path;
    QString where;
};
QVector<ArtUse> findArtUses(const QString &dir);
