#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QTest>

#include "DemoSite.h"
#include "cli/GetSandbox.h"
#include "cli/ManifestCheck.h"
#include "common/FirefoxProfile.h"
#include "common/TestEnvironment.h"
#include "common/TestFiles.h"

namespace {

using testing::fileHash;
using testing::writeFile;

const QString kUser = QStringLiteral("4100000001");
const qint64 kNextYear = QDateTime::currentSecsSinceEpoch() + 365 * 24 * 3600;

QByteArray cookieLine(const QByteArray &value, qint64 expiry = kNextYear)
{
    return "#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t" + QByteArray::number(expiry) + '\t' +
           DemoSite::kSessionCookie + '\t' + value + '\n';
}

} // namespace

class TestGetSignIn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void eachSourceSignsIn_data();
    void eachSourceSignsIn();
    void sessionCookieServesThisRunOnly();
    void badInputChangesNothing_data();
    void badInputChangesNothing();

private:
    QStringList withSite(const QStringList &arguments) const;
    QString cookieFile(const testing::GetSandbox &sandbox) const
    {
        return sandbox.path(QStringLiteral("data/pavona-weibo/cookies.ini"));
    }
    // A Firefox profile of the sandbox's home, default-release the default, signed in.
    void makeFirefox(const testing::GetSandbox &sandbox);

    DemoSite m_site;
};

void TestGetSignIn::initTestCase()
{
    QVERIFY2(QFileInfo(testing::getProgram()).isExecutable(), qPrintable(testing::getProgram()));
    QVERIFY(m_site.listen());
    SiteModel model;
    model.users = {testing::demoUser(kUser, QStringLiteral("登录"), {3})};
    model.signInRequired = true;
    m_site.setSite(model);
}

QStringList TestGetSignIn::withSite(const QStringList &arguments) const
{
    return QStringList({QStringLiteral("--photo-root"), m_site.baseUrl()}) + arguments;
}

void TestGetSignIn::makeFirefox(const testing::GetSandbox &sandbox)
{
    QVERIFY(testing::FirefoxProfile::writeIni(
        sandbox.home(), "[Install4F96D1932A9F858E]\nDefault=b.default-release\n\n"
                        "[Profile1]\nName=default\nPath=a.default\nDefault=1\n\n"
                        "[Profile0]\nName=default-release\nPath=b.default-release\n"));
    const QString folder = testing::FirefoxProfile::firefoxFolder(sandbox.home());
    using Cookie = testing::FirefoxProfile::Cookie;
    // The old profile holds a sign-in the site no longer knows.
    QCOMPARE(testing::FirefoxProfile::writeStore(
                 folder + QStringLiteral("/a.default"),
                 {Cookie{QStringLiteral("127.0.0.1"), QString::fromLatin1(DemoSite::kSessionCookie),
                         QStringLiteral("stale"), kNextYear, QString()}}),
             QString());
    QCOMPARE(testing::FirefoxProfile::writeStore(
                 folder + QStringLiteral("/b.default-release"),
                 {Cookie{QStringLiteral("127.0.0.1"), QString::fromLatin1(DemoSite::kSessionCookie),
                         QString::fromLatin1(m_site.signIn()), kNextYear * 1000, QString()}},
                 17),
             QString());
}

void TestGetSignIn::eachSourceSignsIn_data()
{
    QTest::addColumn<QStringList>("import");
    QTest::addColumn<QString>("from");
    QTest::newRow("cookies.txt") << QStringList({QStringLiteral("--cookies"),
                                                 QStringLiteral("cookies.txt")})
                                 << "cookies.txt";
    QTest::newRow("Firefox's default profile")
        << QStringList({QStringLiteral("--cookies-from-browser"), QStringLiteral("firefox")})
        << "the Firefox profile default-release";
    QTest::newRow("a Firefox profile by name")
        << QStringList({QStringLiteral("--cookies-from-browser"),
                        QStringLiteral("firefox:default-release")})
        << "b.default-release";
    QTest::newRow("a Firefox profile folder")
        << QStringList({QStringLiteral("--cookies-from-browser"),
                        QStringLiteral("firefox:../home/.mozilla/firefox/b.default-release")})
        << "b.default-release";
}

void TestGetSignIn::eachSourceSignsIn()
{
    QFETCH(QStringList, import);
    QFETCH(QString, from);
    testing::GetSandbox sandbox;
    makeFirefox(sandbox);
    QVERIFY(writeFile(sandbox.work() + QStringLiteral("/cookies.txt"),
                      "# Netscape HTTP Cookie File\n" + cookieLine(m_site.signIn())));

    // Signed out, the site's pages say so and the run is refused.
    testing::GetResult result = sandbox.run(withSite({kUser}));
    QCOMPARE(result.exitCode, 3);
    QVERIFY2(result.err.contains(QLatin1String("Not signed in")), qPrintable(result.err));

    result = sandbox.run(withSite(import + QStringList(kUser)));
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    QVERIFY2(result.err.contains(QStringLiteral("Cookies taken from ")) &&
                 result.err.contains(from) && result.err.contains(QLatin1String(": 1 (127.0.0.1)")),
             qPrintable(result.err));
    QCOMPARE(result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), 1);

    // Kept: a later run, without the option, downloads signed in (album pages show their
    // photos only then).
    result = sandbox.run(withSite({QStringLiteral("--all"), kUser}));
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    QCOMPARE(testing::summaryNumber(result.out, QStringLiteral("images downloaded")), 3);
}

void TestGetSignIn::sessionCookieServesThisRunOnly()
{
    testing::GetSandbox sandbox;
    QVERIFY(
        writeFile(sandbox.work() + QStringLiteral("/session.txt"), cookieLine(m_site.signIn(), 0)));
    testing::GetResult result =
        sandbox.run(withSite({QStringLiteral("--cookies"), QStringLiteral("session.txt"), kUser}));
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    QVERIFY2(result.err.contains(QLatin1String("used by this run only")), qPrintable(result.err));
    // The cookie file keeps no session cookie, as for a sign-in in the window.
    result = sandbox.run(withSite({kUser}));
    QCOMPARE(result.exitCode, 3);
}

void TestGetSignIn::badInputChangesNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("no such file") << QStringList(
                                         {QStringLiteral("--cookies"), QStringLiteral("none.txt")})
                                  << "There is no cookie file";
    QTest::newRow("a device") << QStringList(
                                     {QStringLiteral("--cookies"), QStringLiteral("/dev/zero")})
                              << "is not a cookie file";
    QTest::newRow("no cookies file")
        << QStringList({QStringLiteral("--cookies"), QStringLiteral("notes.txt")})
        << "is not a cookies.txt file";
    QTest::newRow("nothing of the service")
        << QStringList({QStringLiteral("--cookies"), QStringLiteral("others.txt")})
        << "holds no cookie of Weibo";
    QTest::newRow("no such profile") << QStringList({QStringLiteral("--cookies-from-browser"),
                                                     QStringLiteral("firefox:holiday")})
                                     << "There is no Firefox profile holiday";
    QTest::newRow("a damaged store")
        << QStringList({QStringLiteral("--cookies-from-browser"),
                        QStringLiteral("firefox:../home/.mozilla/firefox/broken")})
        << "is damaged";
    QTest::newRow("Chromium") << QStringList({QStringLiteral("--cookies-from-browser"),
                                              QStringLiteral("chromium")})
                              << "encrypted";
    QTest::newRow("both") << QStringList({QStringLiteral("--cookies"), QStringLiteral("a.txt"),
                                          QStringLiteral("--cookies-from-browser"),
                                          QStringLiteral("firefox")})
                          << "either --cookies or --cookies-from-browser";
}

void TestGetSignIn::badInputChangesNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    testing::GetSandbox sandbox;
    makeFirefox(sandbox);
    QVERIFY(writeFile(sandbox.work() + QStringLiteral("/good.txt"), cookieLine(m_site.signIn())));
    QVERIFY(writeFile(sandbox.work() + QStringLiteral("/notes.txt"), "shopping: rice, tea\n"));
    QVERIFY(writeFile(sandbox.work() + QStringLiteral("/others.txt"),
                      ".example.com\tTRUE\t/\tFALSE\t0\tA\tb\n"));
    const QString broken =
        testing::FirefoxProfile::firefoxFolder(sandbox.home()) + QStringLiteral("/broken");
    QVERIFY(QDir().mkpath(broken));
    QVERIFY(writeFile(broken + QStringLiteral("/cookies.sqlite"), QByteArray(8192, '\x7f')));

    // Signed in before, by a cookie file of its own: the import only imports.
    testing::GetResult result =
        sandbox.run(withSite({QStringLiteral("--cookies"), QStringLiteral("good.txt")}));
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    QVERIFY2(!result.err.contains(QLatin1String("Reading the album list")), qPrintable(result.err));
    const QByteArray before = fileHash(cookieFile(sandbox));
    QVERIFY(before != "missing");

    result = sandbox.run(withSite(arguments + QStringList(kUser)));
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    QVERIFY2(!result.err.contains(QLatin1String("Reading the album list")), qPrintable(result.err));
    QCOMPARE(fileHash(cookieFile(sandbox)), before);
    result = sandbox.run(withSite({kUser}));
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
}

PAVONA_TEST_MAIN(TestGetSignIn)
#include "tst_getsignin.moc"
