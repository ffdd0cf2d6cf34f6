#include "TestCa.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>

namespace testing {

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TestCa &TestCa::instance()
{
    static TestCa ca;
    return ca;
}

TestCa::TestCa()
{
    const QString dir = m_dir.path() + QLatin1Char('/');
    const QStringList ec = {
        QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    QFile extensions(dir + QStringLiteral("server.ext"));
    if (!extensions.open(QIODevice::WriteOnly) ||
        extensions.write("subjectAltName=DNS:images.test,DNS:dead.test,DNS:localhost,"
                         "IP:127.0.0.1,IP:::1\nbasicConstraints=CA:FALSE\n"
                         "extendedKeyUsage=serverAuth\n") < 0) {
        m_error = QStringLiteral("cannot write %1").arg(extensions.fileName());
        return;
    }
    extensions.close();
    const bool made =
        run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
            QStringList{QStringLiteral("-keyout"), dir + QStringLiteral("ca.key"),
                        QStringLiteral("-out"), dir + QStringLiteral("ca.pem"),
                        QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                        QStringLiteral("/CN=Pavona Test CA"), QStringLiteral("-addext"),
                        QStringLiteral("basicConstraints=critical,CA:TRUE"),
                        QStringLiteral("-addext"),
                        QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")}) &&
        run(QStringList{QStringLiteral("req")} + ec +
            QStringList{QStringLiteral("-keyout"), dir + QStringLiteral("server.key"),
                        QStringLiteral("-out"), dir + QStringLiteral("server.csr"),
                        QStringLiteral("-subj"), QStringLiteral("/CN=images.test")}) &&
        run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
             dir + QStringLiteral("server.csr"), QStringLiteral("-CA"),
             dir + QStringLiteral("ca.pem"), QStringLiteral("-CAkey"),
             dir + QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
             QStringLiteral("-out"), dir + QStringLiteral("server.pem"), QStringLiteral("-days"),
             QStringLiteral("2"), QStringLiteral("-extfile"),
             dir + QStringLiteral("server.ext")}) &&
        run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
            QStringList{QStringLiteral("-keyout"), dir + QStringLiteral("self.key"),
                        QStringLiteral("-out"), dir + QStringLiteral("self.pem"),
                        QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                        QStringLiteral("/CN=images.test"), QStringLiteral("-addext"),
                        QStringLiteral("subjectAltName=DNS:images.test,IP:127.0.0.1")});
    if (!made)
        return;
    m_authority = QSslCertificate(readAll(dir + QStringLiteral("ca.pem")));
    m_server = QSslCertificate(readAll(dir + QStringLiteral("server.pem")));
    m_serverKey = QSslKey(readAll(dir + QStringLiteral("server.key")), QSsl::Ec);
    m_selfSigned = QSslCertificate(readAll(dir + QStringLiteral("self.pem")));
    m_selfSignedKey = QSslKey(readAll(dir + QStringLiteral("self.key")), QSsl::Ec);
    m_valid = !m_authority.isNull() && !m_server.isNull() && !m_serverKey.isNull() &&
              !m_selfSigned.isNull() && !m_selfSignedKey.isNull();
    if (!m_valid)
        m_error = QStringLiteral("the certificates made cannot be read");
}

QString TestCa::authorityPath() const
{
    return m_dir.filePath(QStringLiteral("ca.pem"));
}

QString TestCa::serverCertificatePath() const
{
    return m_dir.filePath(QStringLiteral("server.pem"));
}

QString TestCa::serverKeyPath() const
{
    return m_dir.filePath(QStringLiteral("server.key"));
}

bool TestCa::run(const QStringList &arguments)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(20000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        m_error = QStringLiteral("openssl %1: %2 %3")
                      .arg(arguments.first(), openssl.errorString(),
                           QString::fromLocal8Bit(openssl.readAllStandardError()));
        return false;
    }
    return true;
}

void TestCa::trust() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (configuration.caCertificates().contains(m_authority))
        return;
    configuration.addCaCertificate(m_authority);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

} // namespace testing
