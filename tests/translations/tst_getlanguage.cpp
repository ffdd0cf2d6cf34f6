// pavona-weibo-get in the language of the desktop or of the setting: its --help, its run
// summary and its failure lines; and its log in English whatever it prints.
#include <QDir>
#include <QSettings>
#include <QTest>

#include "DemoSite.h"
#include "cli/GetSandbox.h"
#include "cli/ManifestCheck.h"
#include "common/TestEnvironment.h"

namespace {

const QString kUser = QStringLiteral("6000000001");

// A run under LANG=lang, with nothing else of the locale set.
testing::GetResult runGet(const testing::GetSandbox &sandbox, const QString &lang,
                          const QStringList &arguments)
{
    QProcessEnvironment env = sandbox.environment();
    for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("LANG"), lang);
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(sandbox.work());
    process.start(testing::getProgram(), arguments);
    process.waitForStarted();
    return testing::GetSandbox::finish(process);
}

void setAdvanced(const testing::GetSandbox &sandbox, const QString &key, const QVariant &value)
{
    QSettings settings(sandbox.work() + QStringLiteral("/config.ini"), QSettings::IniFormat);
    settings.setIniCodec("GBK");
    settings.setValue(QStringLiteral("Advanced/") + key, value);
}

QString logText(const testing::GetSandbox &sandbox)
{
    QString text;
    const QDir logs(sandbox.work() + QStringLiteral("/log"));
    for (const QString &name : logs.entryList({QStringLiteral("*.log")}, QDir::Files)) {
        QFile file(logs.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

} // namespace

class TestGetLanguage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void help_data();
    void help();
    void summary_data();
    void summary();
    void logStaysEnglish();

private:
    QStringList download() const
    {
        // The failing image is tried again at once: the pause between attempts is not what
        // these runs are about.
        return {QStringLiteral("--photo-root"),
                m_site.baseUrl(),
                QStringLiteral("--all"),
                QStringLiteral("--retry-times"),
                QStringLiteral("3"),
                QStringLiteral("--retry-delay-ms"),
                QStringLiteral("50"),
                kUser};
    }

    DemoSite m_site;
};

void TestGetLanguage::initTestCase()
{
    QVERIFY2(QFileInfo(testing::getProgram()).isExecutable(), qPrintable(testing::getProgram()));
    QVERIFY(m_site.listen());
    SiteModel model;
    model.users = {testing::demoUser(kUser, QStringLiteral("语言"), {3})};
    m_site.setSite(model);
    // One image of three always fails.
    const QJsonObject album = testing::manifestAlbum(m_site.manifest(), kUser, 1);
    DemoFault missing;
    missing.status = 404;
    m_site.setFault(testing::largePaths(album).at(1), missing);
}

void TestGetLanguage::help_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("inChinese");
    QTest::newRow("LANG=zh_CN.UTF-8") << QStringLiteral("zh_CN.UTF-8") << QString() << true;
    QTest::newRow("LANG=C") << QStringLiteral("C") << QString() << false;
    QTest::newRow("LANG=en_US.UTF-8") << QStringLiteral("en_US.UTF-8") << QString() << false;
    QTest::newRow("LANGUAGE=en on a Chinese desktop")
        << QStringLiteral("zh_CN.UTF-8") << QStringLiteral("en") << false;
    QTest::newRow("LANGUAGE=zh_CN under LANG=C")
        << QStringLiteral("C") << QStringLiteral("zh_CN") << true;
}

void TestGetLanguage::help()
{
    QFETCH(QString, lang);
    QFETCH(QString, setting);
    QFETCH(bool, inChinese);

    testing::GetSandbox sandbox;
    if (!setting.isEmpty())
        setAdvanced(sandbox, QStringLiteral("LANGUAGE"), setting);
    const testing::GetResult result = runGet(sandbox, lang, {QStringLiteral("--help")});
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, 0);
    const QStringList chinese = {QStringLiteral("用法："), QStringLiteral("选项："),
                                 QStringLiteral("下载这些用户的全部相册。"),
                                 QStringLiteral("显示命令行选项的帮助。"),
                                 QStringLiteral("退出码：")};
    const QStringList english = {QStringLiteral("Usage:"), QStringLiteral("Options:"),
                                 QStringLiteral("Download every album of the users."),
                                 QStringLiteral("Displays help on commandline options."),
                                 QStringLiteral("Exit codes:")};
    for (const QString &text : inChinese ? chinese : english)
        QVERIFY2(result.out.contains(text), qPrintable(text + QStringLiteral("\n") + result.out));
    for (const QString &text : inChinese ? english : chinese)
        QVERIFY2(!result.out.contains(text), qPrintable(text + QStringLiteral("\n") + result.out));
    // The options themselves are never translated.
    QVERIFY(result.out.contains(QStringLiteral("--save-dir <DIR>")));
    // --help reads the setting but writes nothing into the working folder.
    QCOMPARE(QFileInfo::exists(sandbox.work() + QStringLiteral("/config.ini")), !setting.isEmpty());
    QVERIFY(!QFileInfo::exists(sandbox.work() + QStringLiteral("/runtime.dat")));
}

void TestGetLanguage::summary_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("failure");

    QTest::newRow("LANG=zh_CN.UTF-8")
        << QStringLiteral("zh_CN.UTF-8")
        << QStringLiteral(
               "相册：1\n已下载图片：2\n下载失败的图片：1\n"
               "服务器端已删除的图片（已保存说明）：0\n跳过的图片（以前已下载）：0\n"
               "读取失败的页面：0\n下载失败的相册：0\n没有新图片的相册（未重新读取）：0\n"
               "目录：%1\n")
        << QStringLiteral("中的第 2 张图片下载失败：");
    QTest::newRow("LANG=C") << QStringLiteral("C")
                            << QStringLiteral(
                                   "albums: 1\nimages downloaded: 2\nimages failed: 1\n"
                                   "images removed on the server (notice saved): 0\n"
                                   "images skipped (downloaded before): 0\npages failed: 0\n"
                                   "albums failed: 0\nalbums unchanged (not read again): 0\n"
                                   "folder: %1\n")
                            << QStringLiteral(" failed: ");
}

void TestGetLanguage::summary()
{
    QFETCH(QString, lang);
    QFETCH(QString, summary);
    QFETCH(QString, failure);

    testing::GetSandbox sandbox;
    const testing::GetResult result = runGet(sandbox, lang, download());
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.out, summary.arg(sandbox.saveRoot() + QStringLiteral("/语言")));
    QVERIFY2(result.err.contains(failure), qPrintable(result.err));
}

void TestGetLanguage::logStaysEnglish()
{
    testing::GetSandbox sandbox;
    setAdvanced(sandbox, QStringLiteral("LOG_THRESHOLD"), 0);
    setAdvanced(sandbox, QStringLiteral("LANGUAGE"), QStringLiteral("klingon"));
    const testing::GetResult result = runGet(sandbox, QStringLiteral("zh_CN.UTF-8"), download());
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, 1);

    // The user reads the warning and the summary in Chinese...
    QVERIFY2(result.err.contains(QStringLiteral("pavona-weibo-get: warning: config.ini 中的 "
                                                "LANGUAGE=klingon")),
             qPrintable(result.err));
    QVERIFY2(result.out.contains(QStringLiteral("已下载图片：2")), qPrintable(result.out));

    // ...the log says it in English, the reason of the failed image included.
    const QString log = logText(sandbox);
    for (const QString &english :
         {QStringLiteral("Texts in Chinese (the desktop's language zh-CN)."),
          QStringLiteral("LANGUAGE=klingon in config.ini is not a language of the program"),
          QStringLiteral("HTTP 404 Not Found")})
        QVERIFY2(log.contains(english), qPrintable(english + QStringLiteral("\n") + log));
    for (const QString &chinese : {QStringLiteral("config.ini 中的"), QStringLiteral("已下载图片"),
                                   QStringLiteral("服务器已回复"), QStringLiteral("下载失败")})
        QVERIFY2(!log.contains(chinese), qPrintable(chinese + QStringLiteral("\n") + log));
}

PAVONA_TEST_MAIN(TestGetLanguage)

#include "tst_getlanguage.moc"
