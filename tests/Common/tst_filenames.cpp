#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "Common/FileNames.h"
#include "common/TestEnvironment.h"

class TestFileNames : public QObject
{
    Q_OBJECT

private slots:
    void sanitize_data();
    void sanitize();
    void longNamesCutBetweenCharacters_data();
    void longNamesCutBetweenCharacters();
    void staysInsideFolder_data();
    void staysInsideFolder();
};

void TestFileNames::sanitize_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << QStringLiteral("旅行 2013 (夏)") << QStringLiteral("旅行 2013 (夏)");
    QTest::newRow("parent path") << QStringLiteral("../../x") << QStringLiteral(".._.._x");
    QTest::newRow("slash") << QStringLiteral("a/b") << QStringLiteral("a_b");
    QTest::newRow("backslash") << QStringLiteral("a\\b") << QStringLiteral("a_b");
    QTest::newRow("absolute") << QStringLiteral("/etc/passwd") << QStringLiteral("_etc_passwd");
    QTest::newRow("dot") << QStringLiteral(".") << QStringLiteral("FALLBACK");
    QTest::newRow("dot dot") << QStringLiteral("..") << QStringLiteral("FALLBACK");
    QTest::newRow("only dots") << QStringLiteral(".....") << QStringLiteral("FALLBACK");
    QTest::newRow("empty") << QString() << QStringLiteral("FALLBACK");
    QTest::newRow("control characters")
        << QStringLiteral("a\nb\tc\rd") + QChar(0) + QChar(0x7f) + QChar(0x85)
        << QStringLiteral("a_b_c_d___");
    QTest::newRow("lone surrogate")
        << QStringLiteral("a") + QChar(0xd800) + QStringLiteral("b") << QStringLiteral("a_b");
    QTest::newRow("surrogate pair kept")
        << QStringLiteral("smile \U0001F600") << QStringLiteral("smile \U0001F600");
    // Shown as "holidayexe.jpg" if the override stayed.
    QTest::newRow("direction override")
        << QStringLiteral("holiday\u202egpj.exe") << QStringLiteral("holidaygpj.exe");
    QTest::newRow("every direction control")
        << QStringLiteral("\u202aa\u202bb\u202cc\u202dd\u2066e\u2067f\u2068g\u2069h\u200ei\u200fj"
                          "\u061ck")
        << QStringLiteral("abcdefghijk");
    QTest::newRow("zero-width and other format characters")
        << QStringLiteral("\ufeffa\u200bb\u00adc\u2060d\u200de") << QStringLiteral("abcde");
    QTest::newRow("tag characters outside the basic plane")
        << QStringLiteral("x\U000E0001\U000E0041y") << QStringLiteral("xy");
    QTest::newRow("nothing but invisible characters")
        << QStringLiteral("\u202e\u200b\u2066") << QStringLiteral("FALLBACK");
    QTest::newRow("dots behind an override")
        << QStringLiteral("\u202e..") << QStringLiteral("FALLBACK");
    QTest::newRow("hidden name kept") << QStringLiteral(".album") << QStringLiteral(".album");
    QTest::newRow("dots around text") << QStringLiteral("..a..") << QStringLiteral("..a..");
}

void TestFileNames::sanitize()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(safeFileName(name, QStringLiteral("FALLBACK")), expected);
}

void TestFileNames::longNamesCutBetweenCharacters_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<int>("expectedChars");

    // Three bytes each in UTF-8: 85 of them fill 255 bytes.
    QTest::newRow("300 chinese") << QString(300, QChar(0x76f8)) << 255 << 85;
    QTest::newRow("chinese, room for the suffix") << QString(300, QChar(0x76f8)) << 251 << 83;
    QTest::newRow("300 ascii") << QString(300, QLatin1Char('a')) << 255 << 255;
    QTest::newRow("255 ascii untouched") << QString(255, QLatin1Char('a')) << 255 << 255;
    // Four-byte characters are two UTF-16 units and must not be split.
    QString emoji;
    for (int i = 0; i < 70; ++i)
        emoji += QStringLiteral("\U0001F600");
    QTest::newRow("emoji") << emoji << 255 << 63 * 2;
    // A base letter and its combining mark stay together.
    QString combined;
    for (int i = 0; i < 100; ++i)
        combined += QStringLiteral("e\u0301");
    QTest::newRow("combining") << combined << 10 << 3 * 2;
}

void TestFileNames::longNamesCutBetweenCharacters()
{
    QFETCH(QString, name);
    QFETCH(int, maxBytes);
    QFETCH(int, expectedChars);
    const QString result = safeFileName(name, QStringLiteral("x"), maxBytes);
    QVERIFY(QFile::encodeName(result).size() <= maxBytes);
    QCOMPARE(result.size(), expectedChars);
    QVERIFY(name.startsWith(result));
    QVERIFY(!result.back().isHighSurrogate());
    // Nothing was lost to the encoding either.
    QCOMPARE(QString::fromUtf8(result.toUtf8()), result);
}

void TestFileNames::staysInsideFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent") << QStringLiteral("../escaped");
    QTest::newRow("deep parent") << QStringLiteral("../../../../../../tmp/escaped");
    QTest::newRow("dot dot") << QStringLiteral("..");
    QTest::newRow("long") << QString(400, QChar(0x518c));
}

// The real proof: the name creates exactly one entry in the folder it joins.
void TestFileNames::staysInsideFolder()
{
    QFETCH(QString, name);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QDir(root.path()).mkdir(QStringLiteral("save"));
    const QString folder = root.filePath(QStringLiteral("save")) + QLatin1Char('/');
    QFile file(folder + safeFileName(name, QStringLiteral("unnamed"), 251) +
               QStringLiteral(".lst"));
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    file.close();
    QCOMPARE(QDir(root.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
             QStringList{QStringLiteral("save")});
    QCOMPARE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).size(),
             1);
}

PAVONA_TEST_MAIN(TestFileNames)
#include "tst_filenames.moc"
