#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

namespace testing {

// A certificate authority made for the test process with the openssl command, a server
// certificate it signed (for images.test, dead.test, localhost, 127.0.0.1 and ::1) and a
// self-signed one that nothing trusts. trust() adds the authority to Qt's default
// configuration, where the pages and the engine both look.
class TestCa final
{
public:
    static TestCa &instance();

    bool isValid() const { return m_valid; }
    QString errorText() const { return m_error; }

    QSslCertificate authority() const { return m_authority; }
    QSslCertificate serverCertificate() const { return m_server; }
    QSslKey serverKey() const { return m_serverKey; }
    QSslCertificate selfSigned() const { return m_selfSigned; }
    QSslKey selfSignedKey() const { return m_selfSignedKey; }
    QString authorityPath() const;
    QString serverCertificatePath() const;
    QString serverKeyPath() const;

    void trust() const;

private:
    TestCa();
    bool run(const QStringList &arguments);

    QTemporaryDir m_dir;
    bool m_valid = false;
    QString m_error;
    QSslCertificate m_authority;
    QSslCertificate m_server;
    QSslKey m_serverKey;
    QSslCertificate m_selfSigned;
    QSslKey m_selfSignedKey;
};

} // namespace testing
