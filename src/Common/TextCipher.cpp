#include "TextCipher.h"

#include <QCryptographicHash>
#include <QtGlobal>

namespace {

constexpr char kVersion = 3;
enum Flag : char { FlagCompressed = 1, FlagChecksum = 2, FlagHash = 4 };
// A constant rather than a random byte keeps equal texts equal after scrambling.
constexpr char kPrefixByte = char(0x5a);
constexpr int kHashSize = 20;

} // namespace

TextCipher::TextCipher(quint64 key)
{
    setKey(key);
}

TextCipher TextCipher::forRecords(quint64 key)
{
    TextCipher cipher(key);
    cipher.setCompressionMode(CompressionNever);
    cipher.setIntegrityProtectionMode(ProtectionNone);
    return cipher;
}

void TextCipher::setKey(quint64 key)
{
    m_key = key;
    m_keyBytes.resize(8);
    for (int i = 0; i < 8; ++i)
        m_keyBytes[i] = char((key >> (8 * i)) & 0xff);
}

QString TextCipher::encryptText(const QString &plainText)
{
    const QByteArray cipher = encryptBytes(plainText.toUtf8());
    if (cipher.isEmpty())
        return QString();
    return QString::fromLatin1(cipher.toBase64());
}

QString TextCipher::decryptText(const QString &cipherText)
{
    return QString::fromUtf8(decryptBytes(QByteArray::fromBase64(cipherText.toLatin1())));
}

QByteArray TextCipher::encryptBytes(const QByteArray &plain)
{
    if (m_keyBytes.isEmpty()) {
        qWarning("No key set.");
        m_lastError = ErrorNoKeySet;
        return QByteArray();
    }

    QByteArray payload = plain;
    char flags = 0;
    if (m_compressionMode == CompressionAlways) {
        payload = qCompress(payload, 9);
        flags |= FlagCompressed;
    } else if (m_compressionMode == CompressionAuto) {
        const QByteArray compressed = qCompress(payload, 9);
        if (compressed.size() < payload.size()) {
            payload = compressed;
            flags |= FlagCompressed;
        }
    }

    QByteArray integrity;
    if (m_protectionMode == ProtectionChecksum) {
        flags |= FlagChecksum;
        const quint16 sum = qChecksum(payload.constData(), uint(payload.size()));
        integrity.append(char(sum >> 8));
        integrity.append(char(sum & 0xff));
    } else if (m_protectionMode == ProtectionHash) {
        flags |= FlagHash;
        integrity = QCryptographicHash::hash(payload, QCryptographicHash::Sha1);
    }

    QByteArray body;
    body.reserve(1 + integrity.size() + payload.size());
    body.append(kPrefixByte);
    body.append(integrity);
    body.append(payload);

    char previous = 0;
    for (int pos = 0; pos < body.size(); ++pos) {
        body[pos] = char(body.at(pos) ^ m_keyBytes.at(pos % 8) ^ previous);
        previous = body.at(pos);
    }

    QByteArray result;
    result.reserve(2 + body.size());
    result.append(kVersion);
    result.append(flags);
    result.append(body);
    m_lastError = ErrorNoError;
    return result;
}

QByteArray TextCipher::decryptBytes(const QByteArray &cipher)
{
    if (m_keyBytes.isEmpty()) {
        qWarning("No key set.");
        m_lastError = ErrorNoKeySet;
        return QByteArray();
    }
    if (cipher.size() < 3)
        return QByteArray();
    if (cipher.at(0) != kVersion) {
        qWarning("Invalid version or not a cyphertext.");
        m_lastError = ErrorUnknownVersion;
        return QByteArray();
    }

    const char flags = cipher.at(1);
    QByteArray body = cipher.mid(2);
    char previous = 0;
    for (int pos = 0; pos < body.size(); ++pos) {
        const char stored = body.at(pos);
        body[pos] = char(stored ^ m_keyBytes.at(pos % 8) ^ previous);
        previous = stored;
    }
    body.remove(0, 1);

    if (flags & FlagChecksum) {
        if (body.size() < 2) {
            m_lastError = ErrorIntegrityFailed;
            return QByteArray();
        }
        const quint16 stored = quint16((quint8(body.at(0)) << 8) | quint8(body.at(1)));
        body.remove(0, 2);
        if (stored != qChecksum(body.constData(), uint(body.size()))) {
            m_lastError = ErrorIntegrityFailed;
            return QByteArray();
        }
    } else if (flags & FlagHash) {
        if (body.size() < kHashSize) {
            m_lastError = ErrorIntegrityFailed;
            return QByteArray();
        }
        const QByteArray stored = body.left(kHashSize);
        body.remove(0, kHashSize);
        if (stored != QCryptographicHash::hash(body, QCryptographicHash::Sha1)) {
            m_lastError = ErrorIntegrityFailed;
            return QByteArray();
        }
    }

    if (flags & FlagCompressed)
        body = qUncompress(body);
    m_lastError = ErrorNoError;
    return body;
}
