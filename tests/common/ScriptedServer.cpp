#include "ScriptedServer.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

#include <sys/socket.h>

namespace testing {

ScriptedServer::ScriptedServer(Script script, const QSslCertificate &certificate,
                               const QSslKey &key)
    : m_script(std::move(script))
    , m_certificate(certificate)
    , m_key(key)
{
    listen(QHostAddress::LocalHost);
}

QString ScriptedServer::url(const QString &path, const QString &host) const
{
    return QStringLiteral("%1://%2:%3%4")
        .arg(isSecure() ? QStringLiteral("https") : QStringLiteral("http"), host)
        .arg(serverPort())
        .arg(path);
}

QByteArray ScriptedServer::header(const QByteArray &request, const QByteArray &name)
{
    for (const QByteArray &line : request.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

void ScriptedServer::incomingConnection(qintptr descriptor)
{
    ++m_connections;
    if (!isSecure()) {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        serve(socket);
        return;
    }
    auto *socket = new QSslSocket(this);
    socket->setSocketDescriptor(descriptor);
    socket->setLocalCertificate(m_certificate);
    socket->setPrivateKey(m_key);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    // A client that refuses the certificate ends the handshake; that is all.
    connect(socket, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), socket,
            [socket] { socket->ignoreSslErrors(); });
    serve(socket);
    socket->startServerEncryption();
}

void ScriptedServer::serve(QTcpSocket *socket)
{
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        *buffer += socket->readAll();
        int end = 0;
        while ((end = buffer->indexOf("\r\n\r\n")) >= 0) {
            const QByteArray request = buffer->left(end + 4);
            buffer->remove(0, end + 4);
            m_requests.append(request);
            m_script(socket, request, m_requests.size());
        }
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

void ScriptedServer::closeAfterWrites(QTcpSocket *socket)
{
    socket->disconnectFromHost();
}

void ScriptedServer::cutAfterWrites(QTcpSocket *socket)
{
    // What is written goes out first; then the connection ends without a word of TLS.
    auto *plain = socket;
    const auto cut = [plain] {
        if (auto *secure = qobject_cast<QSslSocket *>(plain))
            secure->flush();
        ::shutdown(int(plain->socketDescriptor()), SHUT_RDWR);
        plain->abort();
    };
    QTimer::singleShot(100, socket, cut);
}

} // namespace testing
