// The choice of language and what each choice installs: the programs' own translations from
// the resources, and Qt's texts for what the user sees but never its error strings.
#include <QFile>
#include <QLibraryInfo>
#include <QTest>

#include "Common/Translations.h"
#include "common/TestEnvironment.h"

namespace {

QString windowText(const char *source)
{
    return QCoreApplication::translate("MainWindow", source);
}

QString commandLineText(const char *source)
{
    return QCoreApplication::translate("GetJob", source);
}

bool qtChineseInstalled()
{
    return QFile::exists(QLibraryInfo::location(QLibraryInfo::TranslationsPath) +
                         QStringLiteral("/qtbase_zh_CN.qm"));
}

} // namespace

class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    void choose_data();
    void choose();
    void eachProgramGetsItsOwnTranslation();
    void windowSpeaksTheSharedTextsInItsLanguage();
    void qtShowsChineseButtonsButKeepsErrorsEnglish();
    void removedWithTheObject();
    void unknownSettingIsReported();
};

void TestTranslations::choose_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QStringList>("uiLanguages");
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("understood");

    const int zh = Translations::Chinese;
    const int en = Translations::English;
    const QStringList chineseDesktop = {QStringLiteral("zh-CN"), QStringLiteral("zh"),
                                        QStringLiteral("zh-Hans-CN")};
    const QStringList englishDesktop = {QStringLiteral("en-US"), QStringLiteral("en")};
    QTest::newRow("Chinese desktop") << QString() << chineseDesktop << zh << true;
    QTest::newRow("Taiwanese desktop")
        << QString() << QStringList({QStringLiteral("zh-TW"), QStringLiteral("zh-Hant-TW")}) << zh
        << true;
    QTest::newRow("English desktop") << QString() << englishDesktop << en << true;
    QTest::newRow("C locale") << QString() << QStringList({QStringLiteral("C")}) << en << true;
    QTest::newRow("German desktop")
        << QString() << QStringList({QStringLiteral("de-DE")}) << en << true;
    // LANGUAGE=fr:zh_CN: French is not there, Chinese is next.
    QTest::newRow("French, then Chinese")
        << QString()
        << QStringList({QStringLiteral("fr"), QStringLiteral("fr-FR"), QStringLiteral("zh-CN")})
        << zh << true;
    QTest::newRow("no languages") << QString() << QStringList() << en << true;
    QTest::newRow("en over Chinese") << QStringLiteral("en") << chineseDesktop << en << true;
    QTest::newRow("zh_CN over English") << QStringLiteral("zh_CN") << englishDesktop << zh << true;
    QTest::newRow("setting with spaces and codeset")
        << QStringLiteral(" zh_CN.UTF-8 ") << englishDesktop << zh << true;
    QTest::newRow("en_GB over Chinese") << QStringLiteral("en_GB") << chineseDesktop << en << true;
    QTest::newRow("unknown setting follows the desktop")
        << QStringLiteral("klingon") << chineseDesktop << zh << false;
    QTest::newRow("a language the program lacks")
        << QStringLiteral("fr") << englishDesktop << en << false;
}

void TestTranslations::choose()
{
    QFETCH(QString, setting);
    QFETCH(QStringList, uiLanguages);
    QFETCH(int, language);
    QFETCH(bool, understood);

    bool wasUnderstood = !understood;
    QCOMPARE(int(Translations::choose(setting, uiLanguages, &wasUnderstood)), language);
    QCOMPARE(wasUnderstood, understood);
}

void TestTranslations::eachProgramGetsItsOwnTranslation()
{
    const QString waitText = QStringLiteral("请下载完成后，再进行设置。");
    const QString summaryLine = QStringLiteral("images downloaded: %1");
    {
        const Translations window(Translations::Window, QStringLiteral("en"));
        QCOMPARE(window.language(), Translations::English);
        QCOMPARE(windowText("请下载完成后，再进行设置。"),
                 QStringLiteral("The settings can be changed once the download has finished."));
        // The command line's texts are English already.
        QCOMPARE(commandLineText("images downloaded: %1"), summaryLine);
    }
    {
        const Translations commandLine(Translations::CommandLine, QStringLiteral("zh_CN"));
        QCOMPARE(commandLine.language(), Translations::Chinese);
        QCOMPARE(commandLineText("images downloaded: %1"), QStringLiteral("已下载图片：%1"));
        QCOMPARE(windowText("请下载完成后，再进行设置。"), waitText);
    }
    {
        // The window's texts are Chinese already; the command line's are English.
        const Translations window(Translations::Window, QStringLiteral("zh_CN"));
        QCOMPARE(windowText("请下载完成后，再进行设置。"), waitText);
        QCOMPARE(commandLineText("images downloaded: %1"), summaryLine);
        const Translations commandLine(Translations::CommandLine, QStringLiteral("en"));
        QCOMPARE(commandLineText("images downloaded: %1"), summaryLine);
    }
    for (const QString &resource :
         {Translations::programTranslation(Translations::Window, Translations::English),
          Translations::programTranslation(Translations::CommandLine, Translations::Chinese)})
        QVERIFY2(QFile(resource).size() > 1000, qPrintable(resource));
}

void TestTranslations::windowSpeaksTheSharedTextsInItsLanguage()
{
    // The sign-in import's texts are written with the command line's, in English.
    const char source[] = "Cookies taken from %1: %2 (%3).";
    {
        const Translations window(Translations::Window, QStringLiteral("zh_CN"));
        QCOMPARE(QCoreApplication::translate("CookieImport", source),
                 QStringLiteral("已从 %1 导入 Cookie：%2 个（%3）。"));
        // Only those: the command line's own texts stay out of the window.
        QCOMPARE(commandLineText("images downloaded: %1"), QStringLiteral("images downloaded: %1"));
    }
    const Translations window(Translations::Window, QStringLiteral("en"));
    QCOMPARE(QCoreApplication::translate("CookieImport", source), QString::fromLatin1(source));
}

void TestTranslations::qtShowsChineseButtonsButKeepsErrorsEnglish()
{
    QVERIFY2(qtChineseInstalled(), "Qt's Chinese translation is missing: install "
                                   "qttranslations5-l10n (scripts/bootstrap)");
    const Translations translations(Translations::CommandLine, QStringLiteral("zh_CN"));
    QVERIFY2(translations.description().startsWith(QStringLiteral("Texts in Chinese")),
             qPrintable(translations.description()));
    QVERIFY2(!translations.description().contains(QStringLiteral("Not loaded")),
             qPrintable(translations.description()));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
    QCOMPARE(QCoreApplication::translate("QCommandLineParser", "Options:"),
             QStringLiteral("选项："));
    // The program's wording of the help option wins over Qt's.
    QCOMPARE(
        QCoreApplication::translate("QCommandLineParser", "Displays help on commandline options."),
        QStringLiteral("显示命令行选项的帮助。"));

    // Error strings are logged: Qt's Chinese for these stays out.
    QFile missing(QStringLiteral("/nonexistent-folder/file"));
    QVERIFY(!missing.open(QIODevice::ReadOnly));
    QCOMPARE(missing.errorString(), QStringLiteral("No such file or directory"));
    QCOMPARE(
        QCoreApplication::translate("QNetworkReply", "Error transferring %1 - server replied: %2"),
        QStringLiteral("Error transferring %1 - server replied: %2"));
    QCOMPARE(QCoreApplication::translate("QAbstractSocket", "Connection refused"),
             QStringLiteral("Connection refused"));
}

void TestTranslations::removedWithTheObject()
{
    {
        const Translations translations(Translations::CommandLine, QStringLiteral("zh_CN"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
    }
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
    QCOMPARE(commandLineText("images downloaded: %1"), QStringLiteral("images downloaded: %1"));
}

void TestTranslations::unknownSettingIsReported()
{
    const Translations translations(Translations::CommandLine, QStringLiteral("klingon"),
                                    {QStringLiteral("zh-CN")});
    QVERIFY(!translations.settingUnderstood());
    QCOMPARE(translations.language(), Translations::Chinese);
    // The user reads it in the language chosen; the log gets it in English.
    QVERIFY2(translations.settingWarning().contains(QStringLiteral("LANGUAGE=klingon")) &&
                 translations.settingWarning().contains(QStringLiteral("桌面")),
             qPrintable(translations.settingWarning()));
    QCOMPARE(translations.settingWarningForLog(),
             QStringLiteral("LANGUAGE=klingon in config.ini is not a language of the program "
                            "(zh_CN or en); the desktop's language is used."));
    QVERIFY2(translations.description().contains(QStringLiteral("zh-CN")),
             qPrintable(translations.description()));

    const Translations understood(Translations::CommandLine, QStringLiteral("en"));
    QVERIFY(understood.settingWarning().isEmpty());
    QVERIFY2(understood.description().contains(QStringLiteral("LANGUAGE=en")),
             qPrintable(understood.description()));
}

PAVONA_TEST_MAIN(TestTranslations)

#include "tst_translations.moc"
