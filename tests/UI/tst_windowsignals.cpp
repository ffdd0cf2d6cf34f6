// The program itself, started as a user's session starts it, ended by the
// signals a logout or Ctrl+C sends: it closes as its close button does and
// keeps the settings it was started with.
#include <QDir>
#include <QSettings>
#include <QTest>

#include <csignal>

#include "DemoSite.h"
#include "cli/GetSandbox.h"
#include "common/TestEnvironment.h"

namespace {

QString windowProgram()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../src/pavona-weibo"));
}

// What the program has logged so far in the sandbox's working folder.
QString logged(const testing::GetSandbox &sandbox)
{
    const QDir folder(sandbox.work() + QStringLiteral("/log"));
    QString text;
    for (const QString &name : folder.entryList(QDir::Files)) {
        QFile file(folder.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

} // namespace

class TestWindowSignals : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void closesOnSignal_data();
    void closesOnSignal();

private:
    DemoSite m_site;
};

void TestWindowSignals::initTestCase()
{
    QVERIFY2(QFileInfo(windowProgram()).isExecutable(), qPrintable(windowProgram()));
    QVERIFY(m_site.listen());
    m_site.generateSite(1, 1, 1);
}

void TestWindowSignals::closesOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("warningBox");
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGINT") << int(SIGINT) << false;
    // config.ini read only in part: its warning box waits for the user when the
    // session ends.
    QTest::newRow("SIGTERM, warning box open") << int(SIGTERM) << true;
}

void TestWindowSignals::closesOnSignal()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, warningBox);

    testing::GetSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString chosen = sandbox.path(QStringLiteral("chosen"));
    QVERIFY(QDir().mkpath(chosen));
    const QString ini = sandbox.work() + QStringLiteral("/config.ini");
    {
        QSettings settings(ini, QSettings::IniFormat);
        settings.setIniCodec("GBK");
        settings.setValue(QStringLiteral("SAVE_DIR"), chosen);
        settings.setValue(QStringLiteral("USER_LIMIT"), 7);
        settings.setValue(QStringLiteral("Advanced/MAIN_ROOT"), m_site.baseUrl());
        settings.setValue(QStringLiteral("Advanced/PHOTO_ROOT"), m_site.baseUrl());
        settings.setValue(QStringLiteral("Advanced/MAKER_ROOT"), m_site.baseUrl());
        settings.setValue(QStringLiteral("Advanced/LOG_THRESHOLD"), 2);
    }
    if (warningBox) {
        QFile file(ini);
        QVERIFY(file.open(QIODevice::Append));
        file.write("remember to change the folder\n");
    }
    m_site.clearRequests();

    QProcess process;
    process.setProcessEnvironment(sandbox.environment());
    process.setWorkingDirectory(sandbox.work());
    process.start(windowProgram(), QStringList());
    QVERIFY(process.waitForStarted());
    // The browser tab asks for the home page once the window is up; the box of the settings
    // file's warning comes up as the warning is logged.
    QTRY_VERIFY_WITH_TIMEOUT(!m_site.requestsFor(QStringLiteral("/")).isEmpty(), 20000);
    if (warningBox)
        QTRY_VERIFY_WITH_TIMEOUT(logged(sandbox).contains(QStringLiteral(
                                     "config.ini has lines that are not settings (line 10)")),
                                 20000);
    QCOMPARE(process.state(), QProcess::Running);
    ::kill(pid_t(process.processId()), signalNumber);
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);

    // The settings survive the run as they were: nothing changed them, so the exit save left
    // the file alone, the line that is no setting included.
    QSettings settings(ini, QSettings::IniFormat);
    settings.setIniCodec("GBK");
    QCOMPARE(settings.value(QStringLiteral("SAVE_DIR")).toString(), chosen);
    QCOMPARE(settings.value(QStringLiteral("USER_LIMIT")).toInt(), 7);
    QVERIFY(!settings.contains(QStringLiteral("NAME_TYPE")));
    QFile file(ini);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().contains("remember to change the folder"), warningBox);

    const QStringList logs = QDir(sandbox.work() + QStringLiteral("/log")).entryList(QDir::Files);
    QCOMPARE(logs.size(), 1);
    QFile log(sandbox.work() + QStringLiteral("/log/") + logs.first());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString logged = QString::fromUtf8(log.readAll());
    QVERIFY(logged.contains(QStringLiteral("Signal %1 received, closing.").arg(signalNumber)));
    // The settings file's warning is in the log as well as in the box.
    QCOMPARE(
        logged.contains(QStringLiteral("config.ini has lines that are not settings (line 10)")),
        warningBox);
}

PAVONA_TEST_MAIN(TestWindowSignals)
#include "tst_windowsignals.moc"
