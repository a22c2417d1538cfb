/*
 * Answers HTTPS requests on loopback from a table of routes, with a certificate chain made by the
 * openssl tool. TestPki builds its CA and server certificate on first use, and start() refuses to
 * listen if that failed. Each connection becomes a QSslSocket that collects bytes until a request
 * head is complete; answer() then logs the request, looks up its route, writes the head and sends
 * the body at once or piece by piece on a timer. Each answer ends by closing the connection.
 */
#include "testhttpsserver.h"

#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <memory>

namespace {

QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

} // namespace

TestPki &TestPki::instance() {
    // Built at the first call and shared by the whole process, so the keys are generated just
    // once.
    static TestPki pki;
    return pki;
}

TestPki::TestPki() {
    if (!_dir.isValid()) {
        _error = "no temporary folder";
        return;
    }
    QFile ext(_dir.filePath("server.ext"));
    if (!ext.open(QIODevice::WriteOnly))
        return;
    // Clients match the host name against these alternative names, so url() has to use a host
    // listed here.
    ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
              "extendedKeyUsage=serverAuth\n");
    ext.close();
    // -nodes leaves the private keys unencrypted, so they can be read below without a passphrase.
    const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    // The order matters: the last command signs the request from the second with the CA from the
    // first. The chain stops at the first failure, leaving that command's output in _error.
    _ok =
        openssl(QStringList{"req", "-x509"} + ec +
                QStringList{"-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj",
                            "/CN=Update Test CA"}) &&
        openssl(
            QStringList{"req"} + ec +
            QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"}) &&
        openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                 "-CAcreateserial", "-out", "server.crt", "-days", "2", "-extfile", "server.ext"});
    if (!_ok)
        return;
    auto read = [this](const QString &name) {
        QFile f(_dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    _ca = QSslCertificate(read("ca.crt"));
    _serverCert = QSslCertificate(read("server.crt"));
    _serverKey = QSslKey(read("server.key"), QSsl::Ec);
    // A file that could not be opened gives empty data and so a null certificate or key, which is
    // caught here.
    _ok = !_ca.isNull() && !_serverCert.isNull() && !_serverKey.isNull();
    if (!_ok)
        _error = "certificates do not read";
}

bool TestPki::openssl(const QStringList &arguments) {
    QProcess process;
    process.setWorkingDirectory(_dir.path());
    // Error text goes to stderr, so the channels are merged to get it into _error.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(QUORRAL_OPENSSL_TOOL), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        _error = arguments.join(' ') + ": " + QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}

bool TestPki::makeKey(const QString &name, const QStringList &kind) {
    return openssl(QStringList{"genpkey", "-algorithm"} + kind +
                   QStringList{"-out", name + ".key"}) &&
           openssl({"pkey", "-in", name + ".key", "-pubout", "-out", name + ".pub"});
}

QByteArray TestPki::publicKey(const QString &name) const {
    QFile f(_dir.filePath(name + ".pub"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray TestPki::sign(const QString &file, const QString &keyName) {
    const QString out = _dir.filePath("last.sig");
    // Removes the signature of an earlier call, so the bytes read below can only come from this
    // one.
    QFile::remove(out);
    // The tool runs in the temporary folder, so the key name, and the file if its path is
    // relative, are looked up there.
    if (!openssl({"dgst", "-sha256", "-sign", keyName + ".key", "-out", out, file}))
        return QByteArray();
    QFile f(out);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void TestPki::trustCa() {
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> cas = conf.caCertificates();
    // Makes repeated calls harmless: the CA is added once. Sockets that already exist keep the
    // configuration they have.
    if (!cas.contains(_ca)) {
        cas.append(_ca);
        conf.setCaCertificates(cas);
        QSslConfiguration::setDefaultConfiguration(conf);
    }
}

TestHttpsServer::TestHttpsServer(QObject *parent) : QTcpServer(parent) {}

bool TestHttpsServer::start() {
    // Port 0 lets the system pick a free port, so url() is valid only after this has succeeded.
    return TestPki::instance().ok() && listen(QHostAddress::LocalHost, 0);
}

void TestHttpsServer::route(const QString &path, const Route &route) {
    _routes.insert(path, route);
}

void TestHttpsServer::ok(const QString &path, const QByteArray &body, Framing framing) {
    Route r;
    r.body = body;
    r.framing = framing;
    route(path, r);
}

QString TestHttpsServer::url(const QString &path) const {
    return QStringLiteral("https://localhost:%1%2").arg(serverPort()).arg(path);
}

bool TestHttpsServer::requested(const QString &path) const {
    for (const QString &r : _requests)
        if (r.section(' ', 1) == path)
            return true;
    return false;
}

void TestHttpsServer::incomingConnection(qintptr descriptor) {
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    const TestPki &pki = TestPki::instance();
    socket->setLocalCertificate(pki.serverCertificate());
    socket->setPrivateKey(pki.serverKey());
    // Outlives this function because a request head may arrive over several reads. It is freed
    // when the socket is destroyed, not on disconnect, since the read handler uses it until then.
    auto *buffer = new QByteArray;
    connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const int end = buffer->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray request = buffer->left(end);
        // Drops the head and its four-byte terminator, so that the next search starts behind it.
        buffer->remove(0, end + 4);
        answer(socket, request);
    });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QObject::destroyed, [buffer] { delete buffer; });
    socket->startServerEncryption();
}

void TestHttpsServer::answer(QSslSocket *socket, const QByteArray &request) {
    const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
    // value() gives an empty string for a missing word, so a malformed request line ends up as a
    // 404.
    const QString method = QString::fromLatin1(line.value(0));
    const QString path = QString::fromLatin1(line.value(1));
    // Logged before the route lookup, so requests answered with 404 are listed too.
    _requests.append(method + ' ' + path);
    Route r;
    if (_routes.contains(path)) {
        r = _routes.value(path);
    } else {
        r.status = 404;
        r.body = "not here";
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + reason(r.status) + "\r\n";
    if (!r.location.isEmpty())
        head += "Location: " + r.location + "\r\n";
    if (r.framing == WithLength)
        head += "Content-Length: " + QByteArray::number(r.body.size() + r.missing) + "\r\n";
    else if (r.framing == Chunked)
        head += "Transfer-Encoding: chunked\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);

    // The body as pieces, each framed when chunked.
    QList<QByteArray> pieces;
    // Without a piece size the whole body is one piece. The minimum of 1 keeps the loop's step
    // positive for an empty body, which gives no pieces. A body of 10 with pieces of 4 splits into
    // 4, 4 and 2.
    const int size = r.pieceSize > 0 ? r.pieceSize : qMax(1, r.body.size());
    for (int i = 0; i < r.body.size(); i += size)
        pieces.append(r.body.mid(i, size));
    if (r.framing == Chunked) {
        // Each chunk starts with its size in hexadecimal, so 26 bytes are sent behind "1a". The
        // zero-size chunk added afterwards marks the end of the body.
        for (QByteArray &p : pieces)
            p = QByteArray::number(p.size(), 16) + "\r\n" + p + "\r\n";
        pieces.append("0\r\n\r\n");
    }
    // Becomes null when the socket is destroyed, so the callbacks below can tell that the client
    // has gone.
    QPointer<QSslSocket> guard(socket);
    auto finish = [guard] {
        // Closes only after pending data is written. For a route without a length, this close is
        // what tells the client that the body is complete.
        if (guard)
            guard->disconnectFromHost();
    };
    if (r.pauseMs <= 0) {
        for (const QByteArray &p : pieces)
            socket->write(p);
        finish();
        return;
    }
    // Owned by the socket, so a client that leaves early also ends the timer.
    auto *timer = new QTimer(socket);
    // Shared because the handler's captures are constant copies, while the position has to advance
    // from one tick to the next.
    auto next = std::make_shared<int>(0);
    connect(timer, &QTimer::timeout, socket, [guard, timer, pieces, next, finish] {
        if (!guard)
            return;
        // The close takes a tick of its own, one pause after the last piece.
        if (*next >= pieces.size()) {
            timer->stop();
            finish();
            return;
        }
        guard->write(pieces.at((*next)++));
    });
    // The first piece also waits one pause, so the client gets the head well before any of the
    // body.
    timer->start(r.pauseMs);
}
