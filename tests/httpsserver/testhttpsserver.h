#ifndef TESTHTTPSSERVER_H
#define TESTHTTPSSERVER_H

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>

// Keys and certificates made with the openssl tool in a temporary folder,
// once per test program.
class TestPki {
public:
    static TestPki &instance();

    bool ok() const { return _ok; }
    QString error() const { return _error; }
    QString dir() const { return _dir.path(); }

    QSslCertificate caCertificate() const { return _ca; }
    QSslCertificate serverCertificate() const { return _serverCert; }
    QSslKey serverKey() const { return _serverKey; }

    // Runs the openssl tool with the arguments in the folder; false (and
    // the output in error()) when it fails.
    bool openssl(const QStringList &arguments);
    // A signing key pair: "<name>.key" and "<name>.pub" in dir(); kind is
    // what genpkey takes after -algorithm plus its options.
    bool makeKey(const QString &name, const QStringList &kind);
    QByteArray publicKey(const QString &name) const;
    // "openssl dgst -sha256 -sign" of a file with the named key.
    QByteArray sign(const QString &file, const QString &keyName);

    // Adds the test CA to what every new TLS connection of the process
    // trusts (the program's own checks stay on).
    void trustCa();

private:
    TestPki();
    QTemporaryDir _dir;
    bool _ok = false;
    QString _error;
    QSslCertificate _ca, _serverCert;
    QSslKey _serverKey;
};

// A scriptable HTTPS server on loopback for the update tests. Each path
// answers as its route says; every request is logged as "METHOD /path".
class TestHttpsServer : public QTcpServer {
    Q_OBJECT
public:
    enum Framing { WithLength, WithoutLength, Chunked };

    struct Route {
        int status = 200;
        QByteArray body;
        Framing framing = WithLength;
        // A Content-Length this much larger than the body sent (then the
        // connection closes): a short body.
        int missing = 0;
        QByteArray location; // Location header of a redirect
        // Sent in pieces of this size with a pause after each (0: at once).
        int pieceSize = 0;
        int pauseMs = 0;
    };

    explicit TestHttpsServer(QObject *parent = nullptr);

    bool start();
    void route(const QString &path, const Route &route);
    void ok(const QString &path, const QByteArray &body, Framing framing = WithLength);
    QString url(const QString &path) const;
    QStringList requests() const { return _requests; }
    bool requested(const QString &path) const;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void answer(class QSslSocket *socket, const QByteArray &request);
    QMap<QString, Route> _routes;
    QStringList _requests;
};

#endif
