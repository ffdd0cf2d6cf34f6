#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// Deterministic scrambling of short texts into Base64 under a 64-bit key: the
// same text always gives the same cipher text, so stored URLs can be looked up
// by comparing cipher texts.
class TextCipher final
{
public:
    enum CompressionMode { CompressionAuto = 0, CompressionAlways = 1, CompressionNever = 2 };
    enum IntegrityProtectionMode { ProtectionNone = 0, ProtectionChecksum = 1, ProtectionHash = 2 };
    enum Error {
        ErrorNoError = 0,
        ErrorNoKeySet = 1,
        ErrorUnknownVersion = 2,
        ErrorIntegrityFailed = 3
    };

    // The program's own key for the addresses it stores, unless [Advanced] CIPHER_KEY names
    // another.
    static constexpr quint64 kRecordKey = Q_UINT64_C(0x3a9c51e07b2d64f8);

    TextCipher() = default;
    explicit TextCipher(quint64 key);
    // The form stored addresses take: neither compressed nor checked, so that an address always
    // gives the same text, which is looked up as it stands.
    static TextCipher forRecords(quint64 key = kRecordKey);

    void setKey(quint64 key);
    quint64 key() const { return m_key; }

    CompressionMode compressionMode() const { return m_compressionMode; }
    void setCompressionMode(CompressionMode mode) { m_compressionMode = mode; }
    IntegrityProtectionMode integrityProtectionMode() const { return m_protectionMode; }
    void setIntegrityProtectionMode(IntegrityProtectionMode mode) { m_protectionMode = mode; }
    Error lastError() const { return m_lastError; }

    QString encryptText(const QString &plainText);
    QString decryptText(const QString &cipherText);
    QByteArray encryptBytes(const QByteArray &plain);
    QByteArray decryptBytes(const QByteArray &cipher);

private:
    quint64 m_key = 0;
    QByteArray m_keyBytes;
    CompressionMode m_compressionMode = CompressionAuto;
    IntegrityProtectionMode m_protectionMode = ProtectionChecksum;
    Error m_lastError = ErrorNoError;
};
