#include <QtTest>

#include "Common/Config.h"
#include "Common/TextCipher.h"
#include "common/TestEnvironment.h"

namespace {

constexpr quint64 kKey = Q_UINT64_C(0x3a9c51e07b2d64f8);

TextCipher programCipher()
{
    TextCipher cipher(kKey);
    cipher.setCompressionMode(TextCipher::CompressionNever);
    cipher.setIntegrityProtectionMode(TextCipher::ProtectionNone);
    return cipher;
}

QString base64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace

class TestTextCipher : public QObject
{
    Q_OBJECT

private slots:
    void fixedVectors_data();
    void fixedVectors();
    void programLayout_data();
    void programLayout();
    void roundTrip_data();
    void roundTrip();
    void deterministicAndCaseSensitive();
    void configCipherMatchesStoredForm();
    void noKey();
    void badVersionAndShortInput();
    void integrityFailures_data();
    void integrityFailures();
    void notBase64();
};

// Stored URLs must stay readable across releases: these are cipher texts as
// the program writes them into runtime.dat.
void TestTextCipher::fixedVectors_data()
{
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("cipher");
    QTest::newRow("empty") << QString() << QStringLiteral("AwCi");
    QTest::newRow("ascii") << QStringLiteral("abc") << QStringLiteral("AwCip+jw");
    QTest::newRow("url") << QStringLiteral("http://ww1.sinaimg.cn/large/abc.jpg")
                         << QStringLiteral("AwCirvf4aAOwpSo5JXDj2yly4+qg9XZJ+qw1I2l3uIh2L/n3qrY=");
    QTest::newRow("chinese") << QStringLiteral("相册") << QStringLiteral("AwCiIZdUUYaW");
}

void TestTextCipher::fixedVectors()
{
    QFETCH(QString, plain);
    QFETCH(QString, cipher);
    TextCipher textCipher = programCipher();
    QCOMPARE(textCipher.encryptText(plain), cipher);
    QCOMPARE(textCipher.decryptText(cipher), plain);
    QCOMPARE(textCipher.lastError(), TextCipher::ErrorNoError);
}

void TestTextCipher::programLayout_data()
{
    QTest::addColumn<QString>("plain");
    QTest::newRow("empty") << QString();
    QTest::newRow("url") << QStringLiteral("https://photo.example/1234567890/albums?page=2");
    QTest::newRow("multibyte") << QStringLiteral("微博相册 — ü ✓ \U0001F600");
    QTest::newRow("repetitive") << QString(500, QLatin1Char('a'));
}

void TestTextCipher::programLayout()
{
    QFETCH(QString, plain);
    TextCipher cipher = programCipher();
    const QByteArray utf8 = plain.toUtf8();
    const QByteArray bytes = cipher.encryptBytes(utf8);
    QCOMPARE(bytes.size(), utf8.size() + 3);
    QCOMPARE(bytes.at(0), char(3));
    QCOMPARE(bytes.at(1), char(0));
    QCOMPARE(base64(bytes), cipher.encryptText(plain));
}

void TestTextCipher::roundTrip_data()
{
    QTest::addColumn<int>("compression");
    QTest::addColumn<int>("protection");
    QTest::addColumn<QString>("plain");
    QTest::addColumn<int>("flags");

    const QString url = QStringLiteral("http://ww3.sinaimg.cn/large/6a3f2b1dgw1e8x.jpg");
    const QString chinese = QStringLiteral("新浪微博的相册 😀");
    const QString repetitive = QString(400, QLatin1Char('x'));
    const struct
    {
        const char *name;
        int compression;
        int protection;
    } modes[] = {
        {"auto/none", TextCipher::CompressionAuto, TextCipher::ProtectionNone},
        {"auto/checksum", TextCipher::CompressionAuto, TextCipher::ProtectionChecksum},
        {"auto/hash", TextCipher::CompressionAuto, TextCipher::ProtectionHash},
        {"always/none", TextCipher::CompressionAlways, TextCipher::ProtectionNone},
        {"always/checksum", TextCipher::CompressionAlways, TextCipher::ProtectionChecksum},
        {"always/hash", TextCipher::CompressionAlways, TextCipher::ProtectionHash},
        {"never/none", TextCipher::CompressionNever, TextCipher::ProtectionNone},
        {"never/checksum", TextCipher::CompressionNever, TextCipher::ProtectionChecksum},
        {"never/hash", TextCipher::CompressionNever, TextCipher::ProtectionHash},
    };
    for (const auto &mode : modes) {
        const int protectionFlag = mode.protection == TextCipher::ProtectionChecksum ? 2
                                   : mode.protection == TextCipher::ProtectionHash   ? 4
                                                                                     : 0;
        const int always = mode.compression == TextCipher::CompressionAlways ? 1 : 0;
        const int autoWins = mode.compression == TextCipher::CompressionAuto ? 1 : 0;
        const struct
        {
            const char *name;
            QString text;
            int compressed;
        } texts[] = {
            {"empty", QString(), always},
            {"url", url, always},
            {"chinese", chinese, always},
            // Only a text that shrinks is compressed in automatic mode.
            {"repetitive", repetitive, always | autoWins},
        };
        for (const auto &text : texts)
            QTest::addRow("%s %s", mode.name, text.name)
                << mode.compression << mode.protection << text.text
                << (text.compressed | protectionFlag);
    }
}

void TestTextCipher::roundTrip()
{
    QFETCH(int, compression);
    QFETCH(int, protection);
    QFETCH(QString, plain);
    QFETCH(int, flags);

    TextCipher cipher(kKey);
    cipher.setCompressionMode(TextCipher::CompressionMode(compression));
    cipher.setIntegrityProtectionMode(TextCipher::IntegrityProtectionMode(protection));
    const QString encrypted = cipher.encryptText(plain);
    QVERIFY(!encrypted.isEmpty());
    const QByteArray bytes = QByteArray::fromBase64(encrypted.toLatin1());
    QCOMPARE(bytes.at(0), char(3));
    QCOMPARE(int(bytes.at(1)), flags);
    QCOMPARE(cipher.decryptText(encrypted), plain);
    QCOMPARE(cipher.lastError(), TextCipher::ErrorNoError);

    // A different key does not read it back.
    TextCipher other(kKey ^ 0x0100);
    other.setCompressionMode(TextCipher::CompressionMode(compression));
    other.setIntegrityProtectionMode(TextCipher::IntegrityProtectionMode(protection));
    if (!plain.isEmpty())
        QVERIFY(other.decryptText(encrypted) != plain);
}

void TestTextCipher::deterministicAndCaseSensitive()
{
    TextCipher cipher = programCipher();
    const QString lower = QStringLiteral("http://ww1.sinaimg.cn/large/abcdef.jpg");
    const QString upper = QStringLiteral("http://ww1.sinaimg.cn/large/ABCDEF.jpg");
    QCOMPARE(cipher.encryptText(lower), cipher.encryptText(lower));
    QVERIFY(cipher.encryptText(lower) != cipher.encryptText(upper));
    // Lower-casing the Base64 text does not find the same URL.
    QVERIFY(cipher.encryptText(lower).toLower() != cipher.encryptText(upper).toLower());
}

void TestTextCipher::configCipherMatchesStoredForm()
{
    TextCipher *cipher = Config::instance()->textCipher();
    QCOMPARE(cipher->compressionMode(), TextCipher::CompressionNever);
    QCOMPARE(cipher->integrityProtectionMode(), TextCipher::ProtectionNone);
    QVERIFY(cipher->key() != 0);
    const QString url = QStringLiteral("http://ww2.sinaimg.cn/thumb/1.jpg");
    const QByteArray bytes = QByteArray::fromBase64(cipher->encryptText(url).toLatin1());
    QCOMPARE(bytes.size(), url.toUtf8().size() + 3);
    QCOMPARE(cipher->decryptText(cipher->encryptText(url)), url);
}

void TestTextCipher::noKey()
{
    TextCipher cipher;
    QTest::ignoreMessage(QtWarningMsg, "No key set.");
    QCOMPARE(cipher.encryptText(QStringLiteral("abc")), QString());
    QCOMPARE(cipher.lastError(), TextCipher::ErrorNoKeySet);

    TextCipher keyed = programCipher();
    const QString encrypted = keyed.encryptText(QStringLiteral("abc"));
    QTest::ignoreMessage(QtWarningMsg, "No key set.");
    QCOMPARE(TextCipher().decryptText(encrypted), QString());

    // Setting the key afterwards makes the same object work.
    cipher.setKey(kKey);
    cipher.setCompressionMode(TextCipher::CompressionNever);
    cipher.setIntegrityProtectionMode(TextCipher::ProtectionNone);
    QCOMPARE(cipher.encryptText(QStringLiteral("abc")), encrypted);
    QCOMPARE(cipher.lastError(), TextCipher::ErrorNoError);
}

void TestTextCipher::badVersionAndShortInput()
{
    TextCipher cipher = programCipher();
    QTest::ignoreMessage(QtWarningMsg, "Invalid version or not a cyphertext.");
    QCOMPARE(cipher.decryptText(base64(QByteArray(3, '\0'))), QString());
    QCOMPARE(cipher.lastError(), TextCipher::ErrorUnknownVersion);

    // Two bytes are too short to say anything: the last error stays as it was.
    QCOMPARE(cipher.decryptText(base64(QByteArray("\x03\x00", 2))), QString());
    QCOMPARE(cipher.lastError(), TextCipher::ErrorUnknownVersion);

    cipher.encryptText(QStringLiteral("x"));
    QCOMPARE(cipher.lastError(), TextCipher::ErrorNoError);
    QCOMPARE(cipher.decryptText(QString()), QString());
    QCOMPARE(cipher.lastError(), TextCipher::ErrorNoError);
}

void TestTextCipher::integrityFailures_data()
{
    QTest::addColumn<int>("protection");
    QTest::addColumn<int>("damage");
    QTest::newRow("checksum, flipped byte") << int(TextCipher::ProtectionChecksum) << 0;
    QTest::newRow("checksum, body too short") << int(TextCipher::ProtectionChecksum) << 1;
    QTest::newRow("hash, flipped byte") << int(TextCipher::ProtectionHash) << 0;
    QTest::newRow("hash, body too short") << int(TextCipher::ProtectionHash) << 1;
}

void TestTextCipher::integrityFailures()
{
    QFETCH(int, protection);
    QFETCH(int, damage);
    TextCipher cipher(kKey);
    cipher.setCompressionMode(TextCipher::CompressionNever);
    cipher.setIntegrityProtectionMode(TextCipher::IntegrityProtectionMode(protection));
    QByteArray bytes = cipher.encryptBytes(QByteArrayLiteral("http://example.test/a.jpg"));
    if (damage == 0)
        bytes[bytes.size() - 1] = char(bytes.at(bytes.size() - 1) ^ 0x01);
    else
        bytes.truncate(4); // version, flags, prefix byte, one byte of integrity data
    QCOMPARE(cipher.decryptBytes(bytes), QByteArray());
    QCOMPARE(cipher.lastError(), TextCipher::ErrorIntegrityFailed);
}

void TestTextCipher::notBase64()
{
    TextCipher cipher = programCipher();
    QTest::ignoreMessage(QtWarningMsg, "Invalid version or not a cyphertext.");
    QCOMPARE(cipher.decryptText(QStringLiteral("not a cipher text at all!")), QString());
    QCOMPARE(cipher.decryptText(QStringLiteral("!!")), QString());
}

PAVONA_TEST_MAIN(TestTextCipher)
#include "tst_textcipher.moc"
