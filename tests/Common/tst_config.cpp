#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QTextCodec>

#include <memory>

#include "Common/Config.h"
#include "Common/SettingsFile.h"
#include "common/TestEnvironment.h"

#include <sys/stat.h>

namespace {

void writeIni(const QString &path, const QMap<QString, QVariant> &values)
{
    QSettings settings(path, QSettings::IniFormat);
    settings.setIniCodec("GBK");
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
    settings.sync();
}

QVariant iniValue(const QString &path, const QString &key)
{
    QSettings settings(path, QSettings::IniFormat);
    settings.setIniCodec("GBK");
    return settings.value(key);
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

QByteArray randomBytes(int count, quint32 seed, int lowest)
{
    QRandomGenerator generator(seed);
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(char(generator.bounded(lowest, 256)));
    return bytes;
}

bool isFifo(const QString &path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
}

} // namespace

class TestConfig : public QObject
{
    Q_OBJECT

private slots:
    void firstRunWritesDefaults();
    void integerReadRules_data();
    void integerReadRules();
    void namePrefixReadRule_data();
    void namePrefixReadRule();
    void saveDirReadRule_data();
    void saveDirReadRule();
    void setterBounds();
    void gbkRoundTrip();
    void siteSettingsAndExtraKeysSurviveSave();
    void keysAreWrittenInPlace_data();
    void keysAreWrittenInPlace();
    void saveKeepsEveryLineItDoesNotWrite();
    void twoProgramsOnOneFile();
    void missingSaveDirIsNeverReplacedInTheFile();
    void unreadableFileIsKeptAside_data();
    void unreadableFileIsKeptAside();
    void earlierBadFilesAreKept();
    void storedValuesAreFoundAsQSettingsReadsThem_data();
    void storedValuesAreFoundAsQSettingsReadsThem();
    void readableFilesAreUsed_data();
    void readableFilesAreUsed();
    void downloadLimitsReadRules_data();
    void downloadLimitsReadRules();
    void maxRateReadRule_data();
    void maxRateReadRule();
    void parseUserLabelCases_data();
    void parseUserLabelCases();
    void firstNumberCases_data();
    void firstNumberCases();
    void labelsAndTitle();
};

void TestConfig::firstRunWritesDefaults()
{
    testing::ScopedWorkingFolder folder;
    const QString home = QDir::homePath() + QStringLiteral("/pavona-weibo");
    QDir(home).removeRecursively();

    {
        Config config;
        QCOMPARE(config.saveDir(), home + QLatin1Char('/'));
        QVERIFY(config.namePrefix());
        QCOMPARE(config.nameType(), 1);
        QCOMPARE(config.isLogin(), 1);
        QVERIFY(config.jquery().contains(QStringLiteral("jQuery")));
    }

    const QString ini = folder.filePath(QStringLiteral("config.ini"));
    QVERIFY(QFileInfo(home).isDir());
    QCOMPARE(iniValue(ini, QStringLiteral("SAVE_DIR")).toString(), home + QLatin1Char('/'));
    QCOMPARE(iniValue(ini, QStringLiteral("NAME_PREFIX")).toInt(), 1);
    QCOMPARE(iniValue(ini, QStringLiteral("NAME_TYPE")).toInt(), 1);
    QCOMPARE(iniValue(ini, QStringLiteral("USER_LIMIT")).toInt(), 10);
    QCOMPARE(iniValue(ini, QStringLiteral("WAIT_TIME")).toInt(), 10);
    QCOMPARE(iniValue(ini, QStringLiteral("RETRY_TIMES")).toInt(), 6);
}

void TestConfig::integerReadRules_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("expected");

    QTest::newRow("user limit 4") << "USER_LIMIT" << QVariant(4) << 10;
    QTest::newRow("user limit 5") << "USER_LIMIT" << QVariant(5) << 5;
    QTest::newRow("user limit 20") << "USER_LIMIT" << QVariant(20) << 20;
    QTest::newRow("user limit 21") << "USER_LIMIT" << QVariant(21) << 10;
    QTest::newRow("user limit missing") << "USER_LIMIT" << QVariant() << 10;
    QTest::newRow("wait time 61") << "WAIT_TIME" << QVariant(61) << 10;
    QTest::newRow("wait time 60") << "WAIT_TIME" << QVariant(60) << 60;
    QTest::newRow("wait time 4") << "WAIT_TIME" << QVariant(4) << 10;
    QTest::newRow("retry times 3") << "RETRY_TIMES" << QVariant(3) << 3;
    QTest::newRow("retry times 21") << "RETRY_TIMES" << QVariant(21) << 6;
    QTest::newRow("retry times text") << "RETRY_TIMES" << QVariant("abc") << 6;
    QTest::newRow("name type -1") << "NAME_TYPE" << QVariant(-1) << 1;
    QTest::newRow("name type 7") << "NAME_TYPE" << QVariant(7) << 1;
    QTest::newRow("name type 0") << "NAME_TYPE" << QVariant(0) << 0;
    QTest::newRow("name type missing") << "NAME_TYPE" << QVariant() << 1;
}

void TestConfig::integerReadRules()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(int, expected);

    testing::ScopedWorkingFolder folder;
    QMap<QString, QVariant> values;
    if (stored.isValid())
        values.insert(key, stored);
    else
        values.insert(QStringLiteral("OTHER"), 1);
    writeIni(Config::configPath(), values);

    Config config;
    int actual = -100;
    if (key == QLatin1String("USER_LIMIT"))
        actual = config.userLimit();
    else if (key == QLatin1String("WAIT_TIME"))
        actual = config.waitTime();
    else if (key == QLatin1String("RETRY_TIMES"))
        actual = config.retryTimes();
    else if (key == QLatin1String("NAME_TYPE"))
        actual = config.nameType();
    QCOMPARE(actual, expected);
}

void TestConfig::namePrefixReadRule_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("expected");
    QTest::newRow("missing from an existing file") << QVariant() << false;
    QTest::newRow("0") << QVariant(0) << false;
    QTest::newRow("1") << QVariant(1) << true;
    QTest::newRow("2") << QVariant(2) << true;
}

void TestConfig::namePrefixReadRule()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, expected);

    testing::ScopedWorkingFolder folder;
    QMap<QString, QVariant> values{{QStringLiteral("USER_LIMIT"), 10}};
    if (stored.isValid())
        values.insert(QStringLiteral("NAME_PREFIX"), stored);
    writeIni(Config::configPath(), values);

    Config config;
    QCOMPARE(config.namePrefix(), expected);
}

void TestConfig::saveDirReadRule_data()
{
    QTest::addColumn<QString>("folder");   // created below the working folder, "" for none
    QTest::addColumn<QString>("stored");   // relative to the working folder
    QTest::addColumn<QString>("expected"); // relative, or "<default>"

    QTest::newRow("trailing slash kept") << "pics"
                                         << "pics/"
                                         << "pics/";
    QTest::newRow("separator appended") << "pics"
                                        << "pics"
                                        << "pics/";
    QTest::newRow("trailing backslash kept") << "pics\\"
                                             << "pics\\"
                                             << "pics\\";
    QTest::newRow("missing folder") << ""
                                    << "gone/"
                                    << "<default>";
    QTest::newRow("empty") << ""
                           << ""
                           << "<default>";
    QTest::newRow("a file, not a folder") << ""
                                          << "config.ini"
                                          << "<default>";
}

void TestConfig::saveDirReadRule()
{
    QFETCH(QString, folder);
    QFETCH(QString, stored);
    QFETCH(QString, expected);

    testing::ScopedWorkingFolder work;
    if (!folder.isEmpty())
        QVERIFY(QDir(work.path()).mkpath(folder));
    const QString storedPath = stored.isEmpty() ? QString() : work.filePath(stored);
    writeIni(Config::configPath(), {{QStringLiteral("SAVE_DIR"), storedPath}});

    Config config;
    const QString expectedPath =
        expected == QLatin1String("<default>") ? Config::defaultSaveDir() : work.filePath(expected);
    QCOMPARE(config.saveDir(), expectedPath);
}

void TestConfig::setterBounds()
{
    testing::ScopedWorkingFolder folder;
    Config config;
    config.setUserLimit(4);
    config.setWaitTime(5);
    config.setRetryTimes(20);
    config.setNameType(-3);
    QCOMPARE(config.userLimit(), 10);
    QCOMPARE(config.waitTime(), 5);
    QCOMPARE(config.retryTimes(), 20);
    QCOMPARE(config.nameType(), 1);
    config.setSaveDir(folder.filePath(QStringLiteral("nowhere")));
    QCOMPARE(config.saveDir(), Config::defaultSaveDir());
}

void TestConfig::gbkRoundTrip()
{
    testing::ScopedWorkingFolder folder;
    const QString chinese = QStringLiteral("图片目录");
    QVERIFY(QDir(folder.path()).mkdir(chinese));
    const QString dir = folder.filePath(chinese) + QLatin1Char('/');
    {
        Config config;
        config.setSaveDir(dir);
        config.save();
    }

    QFile file(Config::configPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray raw = file.readAll();
    const QByteArray gbk = QTextCodec::codecForName("GBK")->fromUnicode(chinese);
    QVERIFY2(raw.contains(gbk), raw.constData());
    QVERIFY(!raw.contains(chinese.toUtf8()));

    Config again;
    QCOMPARE(again.saveDir(), dir);
}

void TestConfig::siteSettingsAndExtraKeysSurviveSave()
{
    testing::ScopedWorkingFolder folder;
    writeIni(Config::configPath(),
             {{QStringLiteral("Advanced/PHOTO_ROOT"), "http://127.0.0.1:8080"},
              {QStringLiteral("Advanced/MAIN_ROOT"), "http://127.0.0.1:8081/"},
              {QStringLiteral("Advanced/CIPHER_KEY"), "0x1234"},
              {QStringLiteral("Mine/NOTE"), "kept"}});
    {
        Config config;
        QCOMPARE(config.photoRoot(), QStringLiteral("http://127.0.0.1:8080/"));
        QCOMPARE(config.mainRoot(), QStringLiteral("http://127.0.0.1:8081/"));
        QCOMPARE(config.makerRoot(), Config::defaultMakerRoot());
        QCOMPARE(config.cipherKey(), quint64(0x1234));
        config.setUserLimit(12);
        config.save();
    }
    QCOMPARE(iniValue(Config::configPath(), QStringLiteral("Mine/NOTE")).toString(),
             QStringLiteral("kept"));
    QCOMPARE(iniValue(Config::configPath(), QStringLiteral("Advanced/PHOTO_ROOT")).toString(),
             QStringLiteral("http://127.0.0.1:8080"));
    QCOMPARE(iniValue(Config::configPath(), QStringLiteral("USER_LIMIT")).toInt(), 12);
    // Keys this process did not change are not written: the file never had them.
    QVERIFY(!iniValue(Config::configPath(), QStringLiteral("WAIT_TIME")).isValid());

    QVERIFY(Config::defaultPhotoRoot().startsWith(QLatin1String("https://")));
    QVERIFY(QUrl(Config::defaultMakerRoot()).host().endsWith(QLatin1String(".example")));
}

void TestConfig::keysAreWrittenInPlace_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("after");

    const QVariant twenty(20);
    QTest::newRow("replaced where it is")
        << QByteArray("[General]\nUSER_LIMIT=5\nWAIT_TIME=10\n\n[Advanced]\nZ=1\nA=2\n")
        << "WAIT_TIME" << twenty
        << QByteArray("[General]\nUSER_LIMIT=5\nWAIT_TIME=20\n\n[Advanced]\nZ=1\nA=2\n");
    QTest::newRow("added to the section")
        << QByteArray("[General]\nUSER_LIMIT=5\n\n[Advanced]\nZ=1\n") << "WAIT_TIME" << twenty
        << QByteArray("[General]\nUSER_LIMIT=5\nWAIT_TIME=20\n\n[Advanced]\nZ=1\n");
    QTest::newRow("a section of its own on top")
        << QByteArray("[Advanced]\nZ=1\n") << "WAIT_TIME" << twenty
        << QByteArray("[General]\nWAIT_TIME=20\n\n[Advanced]\nZ=1\n");
    QTest::newRow("an empty file")
        << QByteArray() << "WAIT_TIME" << twenty << QByteArray("[General]\nWAIT_TIME=20\n");
    QTest::newRow("keys before any section")
        << QByteArray("USER_LIMIT=5\n[Advanced]\nZ=1\n") << "WAIT_TIME" << twenty
        << QByteArray("USER_LIMIT=5\nWAIT_TIME=20\n[Advanced]\nZ=1\n");
    QTest::newRow("windows line ends")
        << QByteArray("[General]\r\nUSER_LIMIT=5\r\n") << "WAIT_TIME" << twenty
        << QByteArray("[General]\r\nUSER_LIMIT=5\r\nWAIT_TIME=20\r\n");
    QTest::newRow("no line end at the end")
        << QByteArray("[General]\nUSER_LIMIT=5") << "WAIT_TIME" << twenty
        << QByteArray("[General]\nUSER_LIMIT=5\nWAIT_TIME=20\n");
    QTest::newRow("comments and lines that are no settings")
        << QByteArray("[General]\n; note\n== garbage ===\nWAIT_TIME=10\n") << "WAIT_TIME" << twenty
        << QByteArray("[General]\n; note\n== garbage ===\nWAIT_TIME=20\n");
    QTest::newRow("the same key in another section")
        << QByteArray("[Advanced]\nWAIT_TIME=1\n[general]\nWAIT_TIME=10\n") << "WAIT_TIME" << twenty
        << QByteArray("[Advanced]\nWAIT_TIME=1\n[general]\nWAIT_TIME=20\n");
    QTest::newRow("twice: the one read")
        << QByteArray("[General]\nWAIT_TIME=1\nWAIT_TIME=2\n") << "WAIT_TIME" << twenty
        << QByteArray("[General]\nWAIT_TIME=1\nWAIT_TIME=20\n");
    QTest::newRow("a quoted value over two lines")
        << QByteArray("[General]\nNOTE=\"a\nWAIT_TIME=5\"\nWAIT_TIME=10\n") << "WAIT_TIME" << twenty
        << QByteArray("[General]\nNOTE=\"a\nWAIT_TIME=5\"\nWAIT_TIME=20\n");
    QTest::newRow("a folder with backslashes")
        << QByteArray("[General]\nSAVE_DIR=/old/\n") << "SAVE_DIR"
        << QVariant(QStringLiteral("C:\\图片\\")) << QByteArray();
    QTest::newRow("a folder that needs quotes")
        << QByteArray("[General]\nSAVE_DIR=/old/\n") << "SAVE_DIR"
        << QVariant(QStringLiteral(" /a;b,c=d ")) << QByteArray();
}

void TestConfig::keysAreWrittenInPlace()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QByteArray, after);

    const QByteArray written = SettingsFile(before).withValues({{key, value}}, "GBK");
    if (!after.isEmpty())
        QCOMPARE(written, after);
    // QSettings reads what was written, whatever the quoting.
    testing::ScopedWorkingFolder folder;
    writeBytes(Config::configPath(), written);
    QCOMPARE(iniValue(Config::configPath(), key).toString(), value.toString());
}

void TestConfig::saveKeepsEveryLineItDoesNotWrite()
{
    testing::ScopedWorkingFolder folder;
    QTextCodec *gbk = QTextCodec::codecForName("GBK");
    const QByteArray before =
        "[General]\nSAVE_DIR=" + gbk->fromUnicode(folder.path()) +
        "\nNAME_PREFIX=1\nNAME_TYPE=1\nUSER_LIMIT=4\nWAIT_TIME=10\nRETRY_TIMES=15\n\n"
        "[Advanced]\nPHOTO_ROOT=http://127.0.0.1:1/\nZED=1\nALPHA=2\n== garbage ===\nnot a "
        "setting\n" +
        gbk->fromUnicode(QStringLiteral("; 照片网站\n"));
    writeBytes(Config::configPath(), before);
    {
        // Read, used, left as it was: nothing is written at the end, not even the user
        // limit that reads as 10.
        Config config;
        QCOMPARE(config.retryTimes(), 15);
        QCOMPARE(config.userLimit(), 10);
        QCOMPARE(config.photoRoot(), QStringLiteral("http://127.0.0.1:1/"));
        QCOMPARE(int(config.startupProblem().kind), int(Config::FileProblem::UnreadableLines));
        QCOMPARE(config.startupProblem().lines, QList<int>({14}));
    }
    QCOMPARE(readBytes(Config::configPath()), before);
    {
        Config config;
        config.setWaitTime(25);
    }
    QByteArray expected = before;
    expected.replace("WAIT_TIME=10", "WAIT_TIME=25");
    QCOMPARE(readBytes(Config::configPath()), expected);
}

void TestConfig::twoProgramsOnOneFile()
{
    testing::ScopedWorkingFolder folder;
    writeIni(Config::configPath(), {{QStringLiteral("WAIT_TIME"), 10},
                                    {QStringLiteral("RETRY_TIMES"), 6},
                                    {QStringLiteral("USER_LIMIT"), 10}});
    auto first = std::make_unique<Config>();
    {
        // The second window saves a new time-out while the first one runs.
        Config second;
        second.setWaitTime(30);
        second.save();
        // The first one changes another setting and saves it on top of that.
        first->setRetryTimes(15);
        first->save();
        QCOMPARE(iniValue(Config::configPath(), QStringLiteral("WAIT_TIME")).toInt(), 30);
        QCOMPARE(iniValue(Config::configPath(), QStringLiteral("RETRY_TIMES")).toInt(), 15);
    }
    // Both end; neither writes back what the other changed.
    first.reset();
    QCOMPARE(iniValue(Config::configPath(), QStringLiteral("WAIT_TIME")).toInt(), 30);
    QCOMPARE(iniValue(Config::configPath(), QStringLiteral("RETRY_TIMES")).toInt(), 15);
    QCOMPARE(iniValue(Config::configPath(), QStringLiteral("USER_LIMIT")).toInt(), 10);
    QVERIFY(!QFileInfo::exists(Config::configPath() + QStringLiteral(".lock")));
}

void TestConfig::missingSaveDirIsNeverReplacedInTheFile()
{
    testing::ScopedWorkingFolder folder;
    const QString drive = folder.filePath(QStringLiteral("usb/pictures"));
    writeIni(Config::configPath(), {{QStringLiteral("SAVE_DIR"), drive}});
    {
        Config config;
        QVERIFY(config.isSaveDirMissing());
        QCOMPARE(config.saveDir(), Config::defaultSaveDir());
        QCOMPARE(config.configuredSaveDir(), drive + QLatin1Char('/'));
        config.setUserLimit(12);
    }
    QCOMPARE(iniValue(Config::configPath(), QStringLiteral("SAVE_DIR")).toString(), drive);
    QCOMPARE(iniValue(Config::configPath(), QStringLiteral("USER_LIMIT")).toInt(), 12);

    // Back again: used as it is.
    QVERIFY(QDir().mkpath(drive));
    Config config;
    QVERIFY(!config.isSaveDirMissing());
    QCOMPARE(config.saveDir(), drive + QLatin1Char('/'));
}

void TestConfig::unreadableFileIsKeptAside_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");

    const QByteArray binary = "\x7f"
                              "ELF\x02\x01\x01\x00\x00\x00SAVE_DIR=/tmp\n";
    QTest::newRow("random bytes") << "file" << randomBytes(4096, 7, 0) << "binary data";
    QTest::newRow("random bytes without a NUL")
        << "file" << randomBytes(4096, 8, 1) << "binary data";
    QTest::newRow("a program") << "file" << binary << "binary data";
    QTest::newRow("too large") << "file" << QByteArray(1024 * 1024 + 1, 'a')
                               << "larger than a settings file";
    QTest::newRow("a folder") << "folder" << QByteArray() << "not a regular file";
    // QSettings would wait on it for ever.
    QTest::newRow("a FIFO") << "fifo" << QByteArray() << "not a regular file";
    // QSettings would make room for all the values the list claims, and fail for want of it.
    QTest::newRow("a stored list that claims 2^31 - 1 values")
        << "file"
        << QByteArray("[General]\nUSER_LIMIT=12\nX=@Variant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)\n")
        << "line 3 holds stored data";
    QTest::newRow("the same spelled with an escape")
        << "file" << QByteArray("[Advanced]\nX=\\100Variant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)\n")
        << "line 2 holds stored data";
}

void TestConfig::unreadableFileIsKeptAside()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);

    testing::ScopedWorkingFolder folder;
    const QString ini = Config::configPath();
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(ini));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(ini).constData(), 0600), 0);
    } else {
        QFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    {
        Config config;
        const QString warning = config.startupWarning();
        QVERIFY2(warning.contains(reason), qPrintable(warning));
        QVERIFY2(warning.contains(QStringLiteral("kept as ") + ini + QStringLiteral(".bad")),
                 qPrintable(warning));
        QCOMPARE(config.userLimit(), 10);
        QCOMPARE(config.saveDir(), Config::defaultSaveDir());
    }

    // The defaults were written in its place, and it is kept as it was.
    QVERIFY(QFileInfo(ini).isFile());
    QCOMPARE(iniValue(ini, QStringLiteral("USER_LIMIT")).toInt(), 10);
    QCOMPARE(iniValue(ini, QStringLiteral("NAME_PREFIX")).toInt(), 1);
    const QString aside = ini + QStringLiteral(".bad");
    if (kind == QLatin1String("folder")) {
        QVERIFY(QFileInfo(aside).isDir());
    } else if (kind == QLatin1String("fifo")) {
        QVERIFY(isFifo(aside));
    } else {
        QFile file(aside);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
    }
    Config again;
    QVERIFY(again.startupWarning().isEmpty());
}

void TestConfig::earlierBadFilesAreKept()
{
    testing::ScopedWorkingFolder folder;
    const QString ini = Config::configPath();
    QStringList asides;
    for (int round = 0; round < 3; ++round) {
        QFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("\0round ", 7) + QByteArray::number(round));
        file.close();
        Config config;
        const QString warning = config.startupWarning();
        const int at = warning.indexOf(QStringLiteral("kept as "));
        QVERIFY2(at >= 0, qPrintable(warning));
        asides.append(warning.mid(at + 8).section(QLatin1Char(' '), 0, 0));
    }

    // Each run's file under a name of its own: .bad, then stamped ones.
    QCOMPARE(asides.first(), ini + QStringLiteral(".bad"));
    QVERIFY2(asides[1].startsWith(ini + QStringLiteral(".bad-")), qPrintable(asides[1]));
    QVERIFY(asides[2] != asides[1]);
    for (int round = 0; round < 3; ++round) {
        QFile file(asides[round]);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(asides[round]));
        QCOMPARE(file.readAll(), QByteArray("\0round ", 7) + QByteArray::number(round));
    }
}

void TestConfig::storedValuesAreFoundAsQSettingsReadsThem_data()
{
    QTest::addColumn<QByteArray>("value");
    // What QSettings makes of it: a stored value (here an int) in place of text.
    QTest::addColumn<bool>("stored");
    // What the look at the text says; a part that begins with an escape is taken for one too.
    QTest::addColumn<bool>("found");

    const QByteArray seven = "@Variant(\\0\\0\\0\\x2\\0\\0\\0\\0\\a)";
    QTest::newRow("text") << QByteArray("a b") << false << false;
    QTest::newRow("a doubled at") << QByteArray("@@Variant(home)") << false << false;
    QTest::newRow("bytes") << QByteArray("@ByteArray(xy)") << false << false;
    QTest::newRow("nothing") << QByteArray("@Invalid()") << false << false;
    QTest::newRow("a stored value") << seven << true << true;
    QTest::newRow("quoted") << '"' + seven + '"' << true << true;
    QTest::newRow("after blanks and empty quotes") << "  \"\" " + seven << true << true;
    QTest::newRow("in a list") << "a, " + seven << true << true;
    QTest::newRow("after a comma inside quotes") << "\"a, " + seven + '"' << false << false;
    QTest::newRow("spelled with an octal escape")
        << QByteArray(seven).replace("@V", "@\\126") << true << true;
    QTest::newRow("its at an escape") << QByteArray(seven).replace("@", "\\100") << true << true;
    QTest::newRow("quotes inside the word")
        << QByteArray(seven).replace("Vari", "Vari\"\"") << true << true;
    QTest::newRow("a line carried over")
        << QByteArray(seven).replace("Vari", "Vari\\\n") << true << true;
    QTest::newRow("an escape that is no at") << QByteArray("\\x41 b") << false << true;
    QTest::newRow("a plain escape first") << QByteArray("\\\\server") << false << false;
}

// The look at the text finds every value that QSettings reads as stored data, without asking
// QSettings (these stored values are harmless ints, so QSettings can be asked here).
void TestConfig::storedValuesAreFoundAsQSettingsReadsThem()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, stored);
    QFETCH(bool, found);

    const QByteArray text = "[General]\nA=1\nK=" + value + "\nB=2\n";
    QCOMPARE(SettingsFile(text).storedValueLines(), found ? QList<int>{3} : QList<int>());
    testing::ScopedWorkingFolder folder;
    writeBytes(QStringLiteral("probe.ini"), text);
    const QVariant read =
        QSettings(QStringLiteral("probe.ini"), QSettings::IniFormat).value(QStringLiteral("K"));
    bool holdsInt = read.userType() == QMetaType::Int;
    for (const QVariant &part : read.toList())
        holdsInt = holdsInt || part.userType() == QMetaType::Int;
    QCOMPARE(holdsInt, stored);
}

void TestConfig::readableFilesAreUsed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("userLimit");
    QTest::addColumn<bool>("damaged");
    QTest::addColumn<int>("badLine");

    QTest::newRow("windows line ends")
        << QByteArray("[General]\r\nUSER_LIMIT=12\r\n") << 12 << false << 0;
    QTest::newRow("GBK text and tabs")
        << (QTextCodec::codecForName("GBK")->fromUnicode(QStringLiteral("; 设置\n")) +
            "[General]\nUSER_LIMIT=\t14\n")
        << 14 << false << 0;
    QTest::newRow("empty") << QByteArray() << 10 << false << 0;
    // Text that QSettings reads in part; a save by QSettings would drop the rest.
    QTest::newRow("an open section") << QByteArray("[General\nUSER_LIMIT=12\n") << 12 << true << 1;
    QTest::newRow("a line that is no setting")
        << QByteArray("USER_LIMIT=11\nremember to change the folder\n") << 11 << true << 2;
    QTest::newRow("byte order mark")
        << QByteArray("\xef\xbb\xbf[General]\nUSER_LIMIT=13\n") << 13 << true << 1;
}

void TestConfig::readableFilesAreUsed()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, userLimit);
    QFETCH(bool, damaged);
    QFETCH(int, badLine);

    testing::ScopedWorkingFolder folder;
    const QString ini = Config::configPath();
    {
        QFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    {
        Config config;
        QCOMPARE(config.userLimit(), userLimit);
        QVERIFY(!QFileInfo::exists(ini + QStringLiteral(".bad")));
        if (!damaged) {
            QCOMPARE(config.startupWarning(), QString());
            QCOMPARE(int(config.startupProblem().kind), int(Config::FileProblem::None));
            return;
        }
        const QString warning = config.startupWarning();
        QVERIFY2(
            warning.contains(QStringLiteral("config.ini has lines that are not settings (line ") +
                             QString::number(badLine) + QLatin1Char(')')),
            qPrintable(warning));
        QCOMPARE(int(config.startupProblem().kind), int(Config::FileProblem::UnreadableLines));
        QCOMPARE(config.startupProblem().lines, QList<int>({badLine}));
        QCOMPARE(config.startupProblem().path, ini);
        config.setWaitTime(20);
    }
    // Only the changed key was written; the lines that are no settings are still there.
    QFile file(ini);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray after = file.readAll();
    QCOMPARE(after, bytes + "WAIT_TIME=20\n");
    Config again;
    QCOMPARE(again.userLimit(), userLimit);
    QCOMPARE(again.waitTime(), 20);
}

void TestConfig::downloadLimitsReadRules_data()
{
    QTest::addColumn<QVariant>("maxImageMb");
    QTest::addColumn<QVariant>("minSpeed");
    QTest::addColumn<QVariant>("maxAttempt");
    QTest::addColumn<QVariant>("threshold");
    QTest::addColumn<QVariant>("maxPause");
    QTest::addColumn<qint64>("expectedBytes");
    QTest::addColumn<int>("expectedSpeed");
    QTest::addColumn<int>("expectedAttempt");
    QTest::addColumn<int>("expectedThreshold");
    QTest::addColumn<int>("expectedPause");

    const qint64 mib = 1024 * 1024;
    QTest::newRow("missing") << QVariant() << QVariant() << QVariant() << QVariant() << QVariant()
                             << 512 * mib << 1024 << 1800 << 4 << 600;
    QTest::newRow("set") << QVariant(8) << QVariant(0) << QVariant(60) << QVariant(0)
                         << QVariant(10) << 8 * mib << 0 << 60 << 0 << 10;
    QTest::newRow("out of range") << QVariant(0) << QVariant(-5) << QVariant(9) << QVariant(6)
                                  << QVariant(9) << 512 * mib << 1024 << 1800 << 4 << 600;
    QTest::newRow("not numbers") << QVariant("lots") << QVariant("x") << QVariant("y")
                                 << QVariant("z") << QVariant("w") << 512 * mib << 1024 << 1800 << 4
                                 << 600;
    // Counted in bytes it would wrap round to 5 MiB.
    QTest::newRow("megabytes past a byte count")
        << QVariant(Q_INT64_C(17592186044421)) << QVariant() << QVariant() << QVariant()
        << QVariant() << 512 * mib << 1024 << 1800 << 4 << 600;
}

void TestConfig::downloadLimitsReadRules()
{
    QFETCH(QVariant, maxImageMb);
    QFETCH(QVariant, minSpeed);
    QFETCH(QVariant, maxAttempt);
    QFETCH(QVariant, threshold);
    QFETCH(QVariant, maxPause);
    testing::ScopedWorkingFolder folder;
    QMap<QString, QVariant> values{{QStringLiteral("USER_LIMIT"), 10}};
    if (maxImageMb.isValid())
        values.insert(QStringLiteral("Advanced/MAX_IMAGE_MB"), maxImageMb);
    if (minSpeed.isValid())
        values.insert(QStringLiteral("Advanced/MIN_SPEED"), minSpeed);
    if (maxAttempt.isValid())
        values.insert(QStringLiteral("Advanced/MAX_ATTEMPT_TIME"), maxAttempt);
    if (threshold.isValid())
        values.insert(QStringLiteral("Advanced/LOG_THRESHOLD"), threshold);
    if (maxPause.isValid())
        values.insert(QStringLiteral("Advanced/MAX_PAUSE_TIME"), maxPause);
    writeIni(Config::configPath(), values);

    Config config;
    QTEST(config.maxImageBytes(), "expectedBytes");
    QTEST(config.minSpeed(), "expectedSpeed");
    QTEST(config.maxAttemptSeconds(), "expectedAttempt");
    QTEST(config.logThreshold(), "expectedThreshold");
    QTEST(config.maxPauseSeconds(), "expectedPause");
    QCOMPARE(config.feedbackAddress(), Config::defaultFeedbackAddress());
}

void TestConfig::maxRateReadRule_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<qint64>("expected");
    QTest::addColumn<bool>("warned");
    QTest::newRow("missing") << QVariant() << qint64(0) << false;
    QTest::newRow("no limit") << QVariant(QStringLiteral("0")) << qint64(0) << false;
    QTest::newRow("kibibytes") << QVariant(QStringLiteral("500K")) << qint64(500 * 1024) << false;
    QTest::newRow("a fraction of a mebibyte")
        << QVariant(QStringLiteral("1.5M")) << qint64(1536 * 1024) << false;
    QTest::newRow("not a rate") << QVariant(QStringLiteral("5X")) << qint64(0) << true;
    QTest::newRow("negative") << QVariant(QStringLiteral("-3K")) << qint64(0) << true;
    QTest::newRow("absurd") << QVariant(QStringLiteral("99999G")) << qint64(0) << true;
}

void TestConfig::maxRateReadRule()
{
    QFETCH(QVariant, value);
    QFETCH(qint64, expected);
    QFETCH(bool, warned);
    testing::ScopedWorkingFolder folder;
    QMap<QString, QVariant> values{{QStringLiteral("USER_LIMIT"), 10}};
    if (value.isValid())
        values.insert(QStringLiteral("Advanced/MAX_RATE"), value);
    writeIni(Config::configPath(), values);

    Config config;
    QCOMPARE(config.maxRate(), expected);
    if (warned) {
        QVERIFY2(
            config.maxRateWarning().startsWith(
                QStringLiteral("MAX_RATE=%1 in config.ini is not used (").arg(value.toString())),
            qPrintable(config.maxRateWarning()));
        QVERIFY(config.maxRateWarning().endsWith(QStringLiteral("; there is no limit.")));
    } else {
        QCOMPARE(config.maxRateWarning(), QString());
    }
}

void TestConfig::parseUserLabelCases_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("nicky");

    QTest::newRow("label") << "1234567890 @ 小明" << true << "1234567890"
                           << "小明";
    QTest::newRow("own label form") << userLabel("1234567890", "abc") << true << "1234567890"
                                    << "abc";
    QTest::newRow("second at sign stays in nickname") << "1 @a@b" << true << "1"
                                                      << "a@b";
    QTest::newRow("no at sign") << "1234567890" << false << ""
                                << "";
    QTest::newRow("nothing before") << " @nick" << false << ""
                                    << "";
    QTest::newRow("nothing after") << "1234567890 @ " << false << ""
                                   << "";
}

void TestConfig::parseUserLabelCases()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QString, id);
    QFETCH(QString, nicky);

    QString outId = QStringLiteral("untouched");
    QString outNicky = QStringLiteral("untouched");
    QCOMPARE(parseUserLabel(text, outId, outNicky), ok);
    QCOMPARE(outId, ok ? id : QStringLiteral("untouched"));
    QCOMPARE(outNicky, ok ? nicky : QStringLiteral("untouched"));
}

void TestConfig::firstNumberCases_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");
    QTest::newRow("negative") << "共-12张" << -12;
    QTest::newRow("count text") << "共37张照片, 第2页" << 37;
    QTest::newRow("no digits") << "没有" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestConfig::firstNumberCases()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    QCOMPARE(firstNumber(text), expected);
}

void TestConfig::labelsAndTitle()
{
    QCOMPARE(userLabel("1", "n"), QStringLiteral("1 @n"));
    QCOMPARE(userRichLabel("1", "n"), QStringLiteral("<b>1 <font color=red>@n</font></b>"));
    QCOMPARE(Config::titleText(), QStringLiteral("Pavona软件 - 微博相册下载助手 V2.1"));
    Config::instance()->setPhotoRoot(QStringLiteral("http://127.0.0.1:1"));
    QCOMPARE(albumListUrl("1234567890"), QStringLiteral("http://127.0.0.1:1/1234567890/albums"));
}

PAVONA_TEST_MAIN(TestConfig)
#include "tst_config.moc"
