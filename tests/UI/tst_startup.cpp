// Runs the whole program once, as a user would start and close it, then checks
// what it left behind. The window is closed by a timer that starts with the
// application object.
#include <QApplication>
#include <QDir>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <QWidget>

#include "Common/Config.h"
#include "UI/AppMain.h"
#include "common/TestEnvironment.h"

namespace {

struct Observed
{
    bool configBeforeWindow = false;
    QString windowTitle;
    // In the language the program chose, while its translation is installed.
    QString titleText;
    int exitCode = -1;
} g_observed;

bool g_programRunning = false;

void closeWindowSoon()
{
    if (!g_programRunning)
        return;
    QTimer::singleShot(300, [] {
        g_observed.configBeforeWindow = QFileInfo::exists(Config::configPath());
        g_observed.titleText = Config::titleText();
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows) {
            if (window->isVisible() && window->isWindow() && !window->windowTitle().isEmpty())
                g_observed.windowTitle = window->windowTitle();
        }
        // Changed but not saved: only the save at exit can put it in the file.
        Config::instance()->setUserLimit(15);
        for (QWidget *window : windows)
            window->close();
    });
}
Q_COREAPP_STARTUP_FUNCTION(closeWindowSoon)

QVariant iniValue(const QString &key)
{
    QSettings settings(QDir::current().filePath(QStringLiteral("config.ini")),
                       QSettings::IniFormat);
    settings.setIniCodec("GBK");
    return settings.value(key);
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void programRanAndExited()
    {
        QCOMPARE(g_observed.exitCode, 0);
        QVERIFY(g_observed.configBeforeWindow);
        QVERIFY(!g_observed.titleText.isEmpty());
        QCOMPARE(g_observed.windowTitle, g_observed.titleText);
    }

    void foldersCreated()
    {
        QVERIFY(QFileInfo(QDir::homePath() + QStringLiteral("/pavona-weibo")).isDir());
        const QStringList logs = QDir(QStringLiteral("log")).entryList(QDir::Files);
        QCOMPARE(logs.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^log_\\d{8}-\\d{6}\\.log$"))
                     .match(logs.first())
                     .hasMatch(),
                 qPrintable(logs.first()));
    }

    void configWrittenAgainAtExit()
    {
        QCOMPARE(iniValue(QStringLiteral("SAVE_DIR")).toString(),
                 QDir::homePath() + QStringLiteral("/pavona-weibo/"));
        QCOMPARE(iniValue(QStringLiteral("NAME_PREFIX")).toInt(), 1);
        QCOMPARE(iniValue(QStringLiteral("NAME_TYPE")).toInt(), 1);
        QCOMPARE(iniValue(QStringLiteral("WAIT_TIME")).toInt(), 10);
        QCOMPARE(iniValue(QStringLiteral("RETRY_TIMES")).toInt(), 6);
        QCOMPARE(iniValue(QStringLiteral("USER_LIMIT")).toInt(), 15);
    }
};

int main(int argc, char *argv[])
{
    testing::ProcessSandbox sandbox;
    if (!QDir::current().entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty())
        return 1;

    g_programRunning = true;
    char *programArgv[] = {argv[0], nullptr};
    int programArgc = 1;
    g_observed.exitCode = runPavona(programArgc, programArgv);
    g_programRunning = false;

    QCoreApplication app(argc, argv);
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup.moc"
