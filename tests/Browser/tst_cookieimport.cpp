#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include "Browser/CookieImport.h"
#include "Browser/CookieJar.h"
#include "Browser/FirefoxProfiles.h"
#include "Browser/NetscapeCookieFile.h"
#include "Browser/ServiceCookies.h"
#include "Common/Config.h"
#include "common/FirefoxProfile.h"
#include "common/TestEnvironment.h"
#include "common/TestFiles.h"

#include <sys/stat.h>

namespace {

using testing::fileHash;
using testing::writeFile;

const qint64 kNextYear = QDateTime::currentSecsSinceEpoch() + 365 * 24 * 3600;
const qint64 kLastYear = QDateTime::currentSecsSinceEpoch() - 365 * 24 * 3600;

QByteArray line(const QByteArray &host, const QByteArray &name, const QByteArray &value,
                qint64 expiry = kNextYear)
{
    const bool shared = host.startsWith('.');
    return host + '\t' + (shared ? "TRUE" : "FALSE") + "\t/\tFALSE\t" + QByteArray::number(expiry) +
           '\t' + name + '\t' + value + '\n';
}

QStringList names(const QList<QNetworkCookie> &cookies)
{
    QStringList result;
    for (const QNetworkCookie &cookie : cookies)
        result.append(QString::fromLatin1(cookie.name()));
    result.sort();
    return result;
}

QStringList privateCopiesLeft()
{
    return QDir(QDir::tempPath())
        .entryList({QStringLiteral("pavona-firefox-cookies-*")}, QDir::AllEntries);
}

} // namespace

class TestCookieImport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void cookieLines_data();
    void cookieLines();
    void serviceCookies_data();
    void serviceCookies();
    void cookieFileSignsIn();
    void badCookieFiles_data();
    void badCookieFiles();
    void profiles_data();
    void profiles();
    void firefoxStoreSignsIn_data();
    void firefoxStoreSignsIn();
    void badFirefoxStores_data();
    void badFirefoxStores();
    void storeBeingWrittenIsRefused();
    void unwritableJarKeepsWhatItHad();
    void browsersThatCannotBeRead_data();
    void browsersThatCannotBeRead();

private:
    QString home() const { return m_home.path(); }
    QString jarFile() const { return m_home.filePath(QStringLiteral("jar/cookies.ini")); }
    // Signs the jar in with one cookie of the service, so that what bad input must leave alone
    // is there.
    void signInBefore();

    QTemporaryDir m_home;
};

void TestCookieImport::initTestCase()
{
    QVERIFY(m_home.isValid());
    // The service as the tests configure it: its roots on loopback, its domains the real ones.
    Config::instance()->setMainRoot(QStringLiteral("http://127.0.0.1:1/"));
    Config::instance()->setPhotoRoot(QStringLiteral("http://127.0.0.1:1/"));
}

void TestCookieImport::init()
{
    QDir(m_home.path()).removeRecursively();
    QDir().mkpath(m_home.path() + QStringLiteral("/jar"));
}

void TestCookieImport::signInBefore()
{
    CookieJar jar(jarFile(), nullptr);
    const QByteArray file = line(".weibo.com", "SUB", "before");
    QVERIFY(writeFile(m_home.filePath(QStringLiteral("before.txt")), file));
    QVERIFY(CookieImport::run(CookieImport::cookieFile(QStringLiteral("before.txt")), jar, home(),
                              home()));
}

void TestCookieImport::cookieLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("isCookie");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("shared");
    QTest::addColumn<bool>("httpOnly");
    QTest::addColumn<qint64>("expires");
    QTest::addColumn<QByteArray>("value");

    QTest::newRow("domain cookie")
        << QByteArray(".weibo.com\tTRUE\t/\tFALSE\t1900000000\tSUB\tabc") << true << ".weibo.com"
        << true << false << qint64(1900000000) << QByteArray("abc");
    QTest::newRow("HttpOnly, session")
        << QByteArray("#HttpOnly_weibo.com\tFALSE\t/\tTRUE\t0\tSUB\tabc") << true << "weibo.com"
        << false << true << qint64(0) << QByteArray("abc");
    QTest::newRow("fraction of a second")
        << QByteArray("weibo.com\tFALSE\t/\tFALSE\t1900000000.742\tA\tb") << true << "weibo.com"
        << false << false << qint64(1900000000) << QByteArray("b");
    QTest::newRow("no value, last tab dropped")
        << QByteArray("weibo.com\tFALSE\t/\tFALSE\t0\tA") << true << "weibo.com" << false << false
        << qint64(0) << QByteArray();
    QTest::newRow("flags in lower case")
        << QByteArray("weibo.com\ttrue\t/\tfalse\t0\tA\tb") << true << "weibo.com" << true << false
        << qint64(0) << QByteArray("b");
    QTest::newRow("spaces, not tabs") << QByteArray("weibo.com TRUE / FALSE 0 A b") << false
                                      << QString() << false << false << qint64(0) << QByteArray();
    QTest::newRow("a flag that is no flag")
        << QByteArray("weibo.com\tYES\t/\tFALSE\t0\tA\tb") << false << QString() << false << false
        << qint64(0) << QByteArray();
    QTest::newRow("expiry that is no number")
        << QByteArray("weibo.com\tTRUE\t/\tFALSE\tsoon\tA\tb") << false << QString() << false
        << false << qint64(0) << QByteArray();
    QTest::newRow("eight fields") << QByteArray("weibo.com\tTRUE\t/\tFALSE\t0\tA\tb\tc") << false
                                  << QString() << false << false << qint64(0) << QByteArray();
}

void TestCookieImport::cookieLines()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, isCookie);
    ServiceCookies::Candidate candidate;
    QCOMPARE(NetscapeCookieFile::parseLine(line, candidate), isCookie);
    if (!isCookie)
        return;
    QTEST(candidate.host, "host");
    QTEST(candidate.includeSubdomains, "shared");
    QTEST(candidate.httpOnly, "httpOnly");
    QTEST(candidate.expires, "expires");
    QTEST(candidate.value, "value");
}

void TestCookieImport::serviceCookies_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<qint64>("expires");
    QTest::addColumn<int>("verdict");

    const auto taken = int(ServiceCookies::Taken);
    const auto foreign = int(ServiceCookies::Foreign);
    const auto malformed = int(ServiceCookies::Malformed);
    QTest::newRow("the service's domain")
        << ".weibo.com" << QByteArray("SUB") << QByteArray("a-b_c%3D") << kNextYear << taken;
    QTest::newRow("a host under a domain")
        << "login.sina.com.cn" << QByteArray("X") << QByteArray("1") << kNextYear << taken;
    QTest::newRow("the root's address")
        << "127.0.0.1" << QByteArray("S") << QByteArray("1") << qint64(0) << taken;
    QTest::newRow("a quoted value")
        << "weibo.com" << QByteArray("Q") << QByteArray("\"a b\"") << kNextYear << taken;
    QTest::newRow("another site") << ".example.com" << QByteArray("A") << QByteArray("1")
                                  << kNextYear << foreign;
    QTest::newRow("a name that ends like the service")
        << "notweibo.com" << QByteArray("A") << QByteArray("1") << kNextYear << foreign;
    QTest::newRow("the service's name inside another")
        << "weibo.com.example.net" << QByteArray("A") << QByteArray("1") << kNextYear << foreign;
    QTest::newRow("a top-level domain")
        << ".com" << QByteArray("A") << QByteArray("1") << kNextYear << foreign;
    QTest::newRow("expired") << ".weibo.com" << QByteArray("OLD") << QByteArray("1") << kLastYear
                             << int(ServiceCookies::Expired);
    QTest::newRow("a value that would add an attribute")
        << ".weibo.com" << QByteArray("SUB") << QByteArray("x; Domain=example.com") << kNextYear
        << malformed;
    QTest::newRow("a value that would add a line")
        << ".weibo.com" << QByteArray("SUB") << QByteArray("x\nEVIL=1; Domain=example.com")
        << kNextYear << malformed;
    QTest::newRow("a name holding =")
        << ".weibo.com" << QByteArray("A=B") << QByteArray("1") << kNextYear << malformed;
    QTest::newRow("a value of bytes beyond ASCII")
        << ".weibo.com" << QByteArray("A") << QByteArray("\xe5\xbe\xae") << kNextYear << malformed;
    QTest::newRow("a host with a slash")
        << "weibo.com/evil" << QByteArray("A") << QByteArray("1") << kNextYear << malformed;
    QTest::newRow("a value too long")
        << ".weibo.com" << QByteArray("A") << QByteArray(5000, 'x') << kNextYear << malformed;
}

void TestCookieImport::serviceCookies()
{
    QFETCH(QString, host);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, value);
    QFETCH(qint64, expires);
    QFETCH(int, verdict);

    ServiceCookies cookies = ServiceCookies::fromSettings();
    ServiceCookies::Candidate candidate;
    candidate.host = host;
    candidate.includeSubdomains = host.startsWith(QLatin1Char('.'));
    candidate.name = name;
    candidate.value = value;
    candidate.path = "/";
    candidate.expires = expires;
    QCOMPARE(int(cookies.offer(candidate)), verdict);
    QCOMPARE(cookies.taken().size(), verdict == ServiceCookies::Taken ? 1 : 0);
    if (verdict != ServiceCookies::Taken)
        return;
    // What is taken reads back from the cookie file as it was.
    const QNetworkCookie cookie = cookies.taken().first();
    const QList<QNetworkCookie> readBack =
        QNetworkCookie::parseCookies(cookie.toRawForm(QNetworkCookie::Full));
    QCOMPARE(readBack.size(), 1);
    QCOMPARE(readBack.first().value(), value);
    QCOMPARE(readBack.first().domain(), cookie.domain());
}

void TestCookieImport::cookieFileSignsIn()
{
    const QString file = m_home.filePath(QStringLiteral("cookies.txt"));
    QVERIFY(writeFile(file,
                      "# Netscape HTTP Cookie File\n\n" + line(".weibo.com", "SUB", "signed-in") +
                          "#HttpOnly_" + line("weibo.com", "SESSION", "browser", 0) +
                          line(".example.com", "OTHER", "secret-of-another-site") +
                          line(".weibo.com", "OLD", "gone", kLastYear) + "not a cookie line\r\n"));
    {
        CookieJar jar(jarFile(), nullptr);
        const Outcome<CookieImport::Report> report = CookieImport::run(
            CookieImport::cookieFile(QStringLiteral("cookies.txt")), jar, home(), home());
        QVERIFY2(report, qPrintable(report.errorText()));
        QCOMPARE(report->taken, 2);
        QCOMPARE(report->hosts, QStringList({QStringLiteral("weibo.com")}));
        QCOMPARE(report->sessionCookies.size(), 1);
        QCOMPARE(report->foreign, 1);
        QCOMPARE(report->expired, 1);
        QCOMPARE(report->badLines, 1);
        QCOMPARE(report->firstBadLines, QList<int>({7}));
        const QString said = (QStringList(report->summary()) + report->notes()).join('\n');
        QVERIFY2(!said.contains(QLatin1String("signed-in")) &&
                     !said.contains(QLatin1String("secret")),
                 qPrintable(said));
        QCOMPARE(names(jar.storedCookies()),
                 QStringList({QStringLiteral("SESSION"), QStringLiteral("SUB")}));
        // The session cookie is HttpOnly as the line said.
        for (const QNetworkCookie &cookie : jar.storedCookies())
            QCOMPARE(cookie.isHttpOnly(), cookie.name() == "SESSION");
    }
    // Written at once, for the owner alone; the session cookie is not kept.
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(jarFile()).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
    CookieJar later(jarFile(), nullptr);
    QCOMPARE(names(later.storedCookies()), QStringList({QStringLiteral("SUB")}));
    QCOMPARE(later.cookiesForUrl(QUrl(QStringLiteral("https://photo.weibo.com/"))).size(), 1);
}

void TestCookieImport::badCookieFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("message");

    QTest::newRow("missing") << "missing.txt" << QByteArray() << "There is no cookie file";
    QTest::newRow("a device") << "/dev/zero" << QByteArray() << "is not a cookie file";
    QTest::newRow("a folder") << "jar" << QByteArray() << "is not a cookie file";
    QTest::newRow("too large") << "huge.txt" << QByteArray("sparse") << "larger than a cookie file";
    QTest::newRow("binary") << "store.sqlite" << QByteArray("SQLite format 3\0\x10\0", 19)
                            << "it is not text";
    QTest::newRow("JSON") << "cookies.json"
                          << QByteArray("[{\"domain\": \".weibo.com\", \"name\": \"SUB\"}]")
                          << "no line holds a cookie";
    QTest::newRow("only comments")
        << "empty.txt" << QByteArray("# Netscape HTTP Cookie File\n") << "no line holds a cookie";
    QTest::newRow("no cookie of the service")
        << "others.txt"
        << (line(".example.com", "A", "1") + line(".weibo.com", "OLD", "1", kLastYear))
        << "holds no cookie of Weibo that has not expired";
}

void TestCookieImport::badCookieFiles()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, contents);
    QFETCH(QString, message);
    signInBefore();
    const QByteArray before = fileHash(jarFile());

    const QString path = QDir(home()).absoluteFilePath(name);
    if (contents == "sparse") {
        QFile huge(path);
        QVERIFY(huge.open(QIODevice::WriteOnly));
        QVERIFY(huge.resize(NetscapeCookieFile::kMaxFileBytes + 1));
    } else if (!contents.isEmpty()) {
        QVERIFY(writeFile(path, contents));
    }
    CookieJar jar(jarFile(), nullptr);
    const QList<QNetworkCookie> held = jar.storedCookies();
    const Outcome<CookieImport::Report> report =
        CookieImport::run(CookieImport::cookieFile(name), jar, home(), home());
    QVERIFY(!report);
    QVERIFY2(report.errorText().contains(message), qPrintable(report.errorText()));
    QCOMPARE(jar.storedCookies(), held);
    QCOMPARE(fileHash(jarFile()), before);
}

void TestCookieImport::profiles_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<QString>("folder"); // under the Firefox folder; empty: refused
    QTest::addColumn<QString>("message");

    const QByteArray two = "[Profile1]\nName=default\nIsRelative=1\nPath=aaaa.default\n"
                           "Default=1\n\n[Profile0]\nName=Work, personal\nIsRelative=1\n"
                           "Path=bbbb.default-release\n\n[General]\nStartWithLastProfile=1\n";
    const QByteArray install = "[Install4F96D1932A9F858E]\nDefault=bbbb.default-release\n"
                               "Locked=1\n\n";
    QTest::newRow("the installation's default")
        << (install + two) << QString() << "bbbb.default-release" << QString();
    QTest::newRow("Default=1 without an installation")
        << two << QString() << "aaaa.default" << QString();
    QTest::newRow("by name, a comma in it") << (install + two) << "Work, personal"
                                            << "bbbb.default-release" << QString();
    QTest::newRow("by folder name") << two << "aaaa.default"
                                    << "aaaa.default" << QString();
    QTest::newRow("the only one") << QByteArray("[Profile0]\nName=x\nPath=only\n") << QString()
                                  << "only" << QString();
    QTest::newRow("an absolute path in the list")
        << QByteArray("[Profile0]\nName=abs\nIsRelative=0\nPath=/elsewhere/p\nDefault=1\n") << "abs"
        << "/elsewhere/p" << QString();
    QTest::newRow("no such profile") << two << "holiday" << QString()
                                     << "There is no Firefox profile holiday (profiles: default, "
                                        "Work, personal)";
    QTest::newRow("no default among several")
        << QByteArray("[Profile0]\nName=a\nPath=a\n\n[Profile1]\nName=b\nPath=b\n") << QString()
        << QString() << "names no default profile";
    QTest::newRow("a folder that is not there")
        << two << "./nowhere/profile" << QString() << "There is no Firefox profile folder";
}

void TestCookieImport::profiles()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, wanted);
    QFETCH(QString, folder);
    QFETCH(QString, message);
    QVERIFY(testing::FirefoxProfile::writeIni(home(), ini));

    const Outcome<FirefoxProfiles::Profile> profile = FirefoxProfiles::find(wanted, home(), home());
    if (folder.isEmpty()) {
        QVERIFY(!profile);
        QVERIFY2(profile.errorText().contains(message), qPrintable(profile.errorText()));
        return;
    }
    QVERIFY2(profile, qPrintable(profile.errorText()));
    const QString expected =
        folder.startsWith(QLatin1Char('/'))
            ? folder
            : testing::FirefoxProfile::firefoxFolder(home()) + QLatin1Char('/') + folder;
    QCOMPARE(profile->folder, expected);
}

void TestCookieImport::firefoxStoreSignsIn_data()
{
    QTest::addColumn<int>("schema");
    QTest::addColumn<qint64>("scale");
    QTest::newRow("expiry in seconds") << 15 << qint64(1);
    QTest::newRow("expiry in milliseconds (Firefox 142 on)") << 17 << qint64(1000);
}

void TestCookieImport::firefoxStoreSignsIn()
{
    QFETCH(int, schema);
    QFETCH(qint64, scale);
    QVERIFY(testing::FirefoxProfile::writeIni(
        home(), "[Profile0]\nName=default-release\nPath=xyz.default-release\nDefault=1\n"));
    const QString folder =
        testing::FirefoxProfile::firefoxFolder(home()) + QStringLiteral("/xyz.default-release");
    using Cookie = testing::FirefoxProfile::Cookie;
    const QString made = testing::FirefoxProfile::writeStore(
        folder,
        {Cookie{QStringLiteral(".weibo.com"), QStringLiteral("SUB"), QStringLiteral("ff"),
                kNextYear * scale, QString()},
         Cookie{QStringLiteral(".weibo.com"), QStringLiteral("OLD"), QStringLiteral("ff"),
                kLastYear * scale, QString()},
         Cookie{QStringLiteral(".weibo.com"), QStringLiteral("CONTAINER"), QStringLiteral("ff"),
                kNextYear * scale, QStringLiteral("^userContextId=2")},
         Cookie{QStringLiteral(".example.org"), QStringLiteral("OTHER"), QStringLiteral("ff"),
                kNextYear * scale, QString()}},
        schema);
    QVERIFY2(made.isEmpty(), qPrintable(made));

    // Firefox running: a cookie it set since the last checkpoint is in the write-ahead log only.
    const QString store = folder + QStringLiteral("/cookies.sqlite");
    {
        QSqlDatabase running = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "running");
        running.setDatabaseName(store);
        QVERIFY(running.open());
        QSqlQuery query(running);
        QVERIFY(query.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0")));
        QVERIFY(query.exec(QStringLiteral("INSERT INTO moz_cookies (name, value, host, path, "
                                          "expiry, isSecure, isHttpOnly) VALUES ('SUBP', 'new', "
                                          "'.weibo.com', '/', %1, 0, 0)")
                               .arg(kNextYear * scale)));
        QVERIFY(QFileInfo(store + QStringLiteral("-wal")).size() > 0);
        const QByteArray storeBefore = fileHash(store);
        const QByteArray logBefore = fileHash(store + QStringLiteral("-wal"));

        CookieJar jar(jarFile(), nullptr);
        const Outcome<CookieImport::Report> report =
            CookieImport::run(CookieImport::firefox(), jar, home(), home());
        QVERIFY2(report, qPrintable(report.errorText()));
        QCOMPARE(report->taken, 2);
        QCOMPARE(report->expired, 1);
        QCOMPARE(report->foreign, 1);
        QCOMPARE(report->otherIdentities, 1);
        QVERIFY2(report->from.contains(QLatin1String("default-release")), qPrintable(report->from));
        QCOMPARE(names(jar.storedCookies()), QStringList({"SUB", "SUBP"}));
        for (const QNetworkCookie &cookie : jar.storedCookies())
            QVERIFY(qAbs(cookie.expirationDate().toSecsSinceEpoch() - kNextYear) < 2);
        // Read from a copy: the store and its log are as Firefox left them, the copy is gone.
        QCOMPARE(fileHash(store), storeBefore);
        QCOMPARE(fileHash(store + QStringLiteral("-wal")), logBefore);
        QCOMPARE(privateCopiesLeft(), QStringList());
    }
    QSqlDatabase::removeDatabase("running");
}

void TestCookieImport::badFirefoxStores_data()
{
    QTest::addColumn<QByteArray>("store"); // empty: none; "other table": a database of another kind
    QTest::addColumn<QString>("message");
    QTest::newRow("no store") << QByteArray() << "has no cookie store";
    QTest::newRow("not a database") << QByteArray(4096, 'x') << "is damaged";
    QTest::newRow("a database of something else")
        << QByteArray("other table") << "is not a cookie store of Firefox";
    QTest::newRow("cut short") << QByteArray("cut") << "damaged";
}

void TestCookieImport::badFirefoxStores()
{
    QFETCH(QByteArray, store);
    QFETCH(QString, message);
    signInBefore();
    const QByteArray before = fileHash(jarFile());
    const QString folder = home() + QStringLiteral("/profile");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/cookies.sqlite");
    if (store == "other table") {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "other");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE moz_places (id INTEGER)")));
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase("other");
    } else if (store == "cut") {
        QList<testing::FirefoxProfile::Cookie> many;
        for (int i = 0; i < 500; ++i)
            many.append({QStringLiteral(".weibo.com"), QStringLiteral("C%1").arg(i),
                         QString(200, QLatin1Char('v')), kNextYear, QString()});
        QVERIFY(testing::FirefoxProfile::writeStore(folder, many).isEmpty());
        QFile file(path);
        QVERIFY(file.resize(file.size() / 2));
    } else if (!store.isEmpty()) {
        QVERIFY(writeFile(path, store));
    }

    CookieJar jar(jarFile(), nullptr);
    const QList<QNetworkCookie> held = jar.storedCookies();
    const Outcome<CookieImport::Report> report =
        CookieImport::run(CookieImport::firefox(folder), jar, home(), home());
    QVERIFY(!report);
    QVERIFY2(report.errorText().contains(message), qPrintable(report.errorText()));
    QCOMPARE(jar.storedCookies(), held);
    QCOMPARE(fileHash(jarFile()), before);
    QCOMPARE(privateCopiesLeft(), QStringList());
}

void TestCookieImport::storeBeingWrittenIsRefused()
{
    // Firefox in the middle of a write: the journal of the write beside the store. Read without
    // it the copy may hold half the write; with it, the write cannot be undone read-only.
    signInBefore();
    const QByteArray before = fileHash(jarFile());
    const QString folder = home() + QStringLiteral("/busy");
    QVERIFY(testing::FirefoxProfile::writeStore(
                folder, {{QStringLiteral(".weibo.com"), QStringLiteral("SUB"), QStringLiteral("ff"),
                          kNextYear, QString()}})
                .isEmpty());
    {
        QSqlDatabase writer = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "writer");
        writer.setDatabaseName(folder + QStringLiteral("/cookies.sqlite"));
        QVERIFY(writer.open());
        QSqlQuery query(writer);
        QVERIFY(query.exec(QStringLiteral("PRAGMA journal_mode=DELETE")));
        QVERIFY(query.exec(QStringLiteral("PRAGMA cache_size=1")));
        QVERIFY(query.exec(QStringLiteral("BEGIN")));
        for (int i = 0; i < 300; ++i)
            QVERIFY(query.exec(QStringLiteral("INSERT INTO moz_cookies (name, value, host, path, "
                                              "expiry) VALUES ('N%1', '%2', '.weibo.com', '/', "
                                              "%3)")
                                   .arg(i)
                                   .arg(QString(200, QLatin1Char('v')))
                                   .arg(kNextYear)));
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/cookies.sqlite-journal")));

        CookieJar jar(jarFile(), nullptr);
        const Outcome<CookieImport::Report> report =
            CookieImport::run(CookieImport::firefox(folder), jar, home(), home());
        QVERIFY(!report);
        QCOMPARE(report.kind(), Failure::Kind::Unavailable);
        QVERIFY2(report.errorText().contains(QLatin1String("close Firefox")),
                 qPrintable(report.errorText()));
        QVERIFY(query.exec(QStringLiteral("ROLLBACK")));
    }
    QSqlDatabase::removeDatabase("writer");
    QCOMPARE(fileHash(jarFile()), before);
}

void TestCookieImport::unwritableJarKeepsWhatItHad()
{
    // The jar's folder is a file: the cookie file cannot be written.
    QVERIFY(writeFile(m_home.filePath(QStringLiteral("blocked")), "x"));
    CookieJar jar(m_home.filePath(QStringLiteral("blocked/cookies.ini")), nullptr);
    QVERIFY(writeFile(m_home.filePath(QStringLiteral("c.txt")), line(".weibo.com", "SUB", "1")));
    const Outcome<CookieImport::Report> report =
        CookieImport::run(CookieImport::cookieFile(QStringLiteral("c.txt")), jar, home(), home());
    QVERIFY(!report);
    QVERIFY2(report.errorText().contains(QLatin1String("Cannot write the cookie file")),
             qPrintable(report.errorText()));
    QVERIFY(jar.storedCookies().isEmpty());
}

void TestCookieImport::browsersThatCannotBeRead_data()
{
    QTest::addColumn<QString>("browser");
    QTest::addColumn<QString>("message");
    QTest::newRow("chromium") << "chromium"
                              << "encrypted with a key in the desktop's keyring";
    QTest::newRow("chrome with a profile") << "chrome:Default"
                                           << "--cookies FILE";
    QTest::newRow("unknown") << "netscape"
                             << "only firefox";
}

void TestCookieImport::browsersThatCannotBeRead()
{
    QFETCH(QString, browser);
    QFETCH(QString, message);
    const Outcome<CookieImport::Source> source = CookieImport::browserSource(browser);
    QVERIFY(!source);
    QVERIFY2(source.errorText().contains(message), qPrintable(source.errorText()));
    QVERIFY(CookieImport::browserSource(QStringLiteral("Firefox:work")));
    QCOMPARE(CookieImport::browserSource(QStringLiteral("Firefox:work"))->argument,
             QStringLiteral("work"));
}

PAVONA_TEST_MAIN(TestCookieImport)
#include "tst_cookieimport.moc"
