#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

namespace testing {

// A server on 127.0.0.1 that hands every complete request (its head) to the test's script,
// which answers on the socket as it likes: raw bytes, a close, nothing. Over TLS when given a
// certificate and key (the socket is then a QSslSocket, already encrypted).
class ScriptedServer final : public QTcpServer
{
public:
    using Script = std::function<void(QTcpSocket *socket, const QByteArray &request, int number)>;

    explicit ScriptedServer(Script script, const QSslCertificate &certificate = QSslCertificate(),
                            const QSslKey &key = QSslKey());

    bool isSecure() const { return !m_certificate.isNull(); }
    // scheme://host:port + path; host 127.0.0.1 unless named.
    QString url(const QString &path, const QString &host = QStringLiteral("127.0.0.1")) const;
    int connections() const { return m_connections; }
    QList<QByteArray> requests() const { return m_requests; }
    // A request's header, from the head as it came; empty when absent.
    static QByteArray header(const QByteArray &request, const QByteArray &name);

    // Ends the connection after what was written has gone: cleanly (the TLS closure alert
    // first), or cut (no closure alert, as a broken network does).
    static void closeAfterWrites(QTcpSocket *socket);
    static void cutAfterWrites(QTcpSocket *socket);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void serve(QTcpSocket *socket);

    Script m_script;
    QSslCertificate m_certificate;
    QSslKey m_key;
    int m_connections = 0;
    QList<QByteArray> m_requests;
};

} // namespace testing
