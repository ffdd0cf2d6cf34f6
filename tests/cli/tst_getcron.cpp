#include <QDir>
#include <QProcess>
#include <QTest>

#include "DemoSite.h"
#include "cli/GetSandbox.h"
#include "cli/ManifestCheck.h"
#include "common/TestEnvironment.h"

namespace {

const QString kUser = QStringLiteral("4000000501");

// What cron gives a job: a home, a user name, a short PATH and a shell; no XDG_RUNTIME_DIR, no
// display and no QT_QPA_PLATFORM. HOME and TMPDIR are the sandbox's.
QProcessEnvironment cronEnvironment(const testing::GetSandbox &sandbox)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), sandbox.home());
    env.insert(QStringLiteral("LOGNAME"), qEnvironmentVariable("LOGNAME", QStringLiteral("user")));
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
    env.insert(QStringLiteral("TMPDIR"), sandbox.path(QStringLiteral("tmp")));
    return env;
}

} // namespace

// pavona-weibo-get under cron: standard error holds only what the program says itself.
class TestGetCron : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void saysOnlyItsOwn_data();
    void saysOnlyItsOwn();

private:
    DemoSite m_site;
};

void TestGetCron::initTestCase()
{
    QVERIFY2(QFileInfo(testing::getProgram()).isExecutable(), qPrintable(testing::getProgram()));
    QVERIFY(m_site.listen());
    SiteModel model;
    model.users = {testing::demoUser(kUser, QStringLiteral("定时"), {2})};
    m_site.setSite(model);
}

void TestGetCron::saysOnlyItsOwn_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("quiet");

    const QStringList site{QStringLiteral("--photo-root"), m_site.baseUrl()};
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0 << true;
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << true;
    QTest::newRow("bad usage") << QStringList{QStringLiteral("12345")} << 2 << false;
    QTest::newRow("list") << site + QStringList{kUser} << 0 << false;
    QTest::newRow("download") << site + QStringList{QStringLiteral("--all"), kUser} << 0 << false;
}

void TestGetCron::saysOnlyItsOwn()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(bool, quiet);

    testing::GetSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString tmp = sandbox.path(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(tmp));

    QProcess process;
    process.setProcessEnvironment(cronEnvironment(sandbox));
    process.setWorkingDirectory(sandbox.work());
    process.start(testing::getProgram(), arguments);
    QVERIFY(process.waitForStarted());
    const testing::GetResult result = testing::GetSandbox::finish(process);
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, exitCode);

    QVERIFY2(!result.err.contains(QStringLiteral("XDG_RUNTIME_DIR")), qPrintable(result.err));
    QVERIFY2(!result.err.contains(QStringLiteral("QStandardPaths")), qPrintable(result.err));
    if (quiet)
        QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
    // The stand-in runtime folder goes with the run.
    QCOMPARE(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

PAVONA_TEST_MAIN(TestGetCron)
#include "tst_getcron.moc"
