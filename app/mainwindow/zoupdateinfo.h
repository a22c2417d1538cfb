#ifndef ZOUPDATEINFO_H
#define ZOUPDATEINFO_H

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

#include <array>

// The keys of the update description, as the server sent them.
class ZoUpdateInfo : public QObject {
    Q_OBJECT
public:
    explicit ZoUpdateInfo(QObject *parent = nullptr);

    using Version = std::array<int, 3>;

    // Adds the root element's element children as key/value pairs; true
    // when any key is known afterwards. A document that does not parse
    // changes nothing.
    bool parse(const QByteArray &data);

    QString value(const QString &key) const;
    int intValue(const QString &key) const;
    void setValue(const QString &key, const QString &value);
    int count() const { return _values.size(); }

    QString versionText() const { return value("version"); }
    QString name() const { return value("name"); }
    QString path() const { return value("path"); }
    QString ext() const { return value("ext"); }
    QString description() const { return value("description"); }
    int type() const { return intValue("type"); }
    QString localizedDescription() const;

    // a x 100 + b x 10 + c, as the default installer name uses it.
    int versionNumber() const;
    Version version() const { return parseVersion(versionText()); }
    // Compares (a, b, c) in order; the formula above mixes up versions with
    // a part above 9.
    bool isNewerThan(const QString &ownVersion) const;

    // "a.b.c" read as three decimal numbers, each bounded (a longer digit
    // string counts as the bound); what does not read counts 0 from there.
    static Version parseVersion(const QString &text);
    static const int versionPartLimit = 999999;

private:
    QMap<QString, QString> _values;
};

#endif
