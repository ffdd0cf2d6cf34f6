#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QMetaObject>
#include <QNetworkCookie>
#include <QRandomGenerator>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

#include "Browser/AutoSaver.h"
#include "Browser/CookieJar.h"
#include "Common/UserStore.h"
#include "common/CaptureAppender.h"
#include "common/TestEnvironment.h"

#include <sys/stat.h>

namespace {

const QUrl kSiteUrl(QStringLiteral("http://example.com/"));

QNetworkCookie makeCookie(const QByteArray &name, const QByteArray &value,
                          const QDateTime &expiry = QDateTime(), const QString &domain = QString())
{
    QNetworkCookie cookie(name, value);
    if (expiry.isValid())
        cookie.setExpirationDate(expiry);
    if (!domain.isEmpty())
        cookie.setDomain(domain);
    return cookie;
}

QDateTime inDays(int days)
{
    return QDateTime::currentDateTimeUtc().addDays(days);
}

QStringList names(const QList<QNetworkCookie> &cookies)
{
    QStringList result;
    for (const QNetworkCookie &cookie : cookies)
        result.append(QString::fromLatin1(cookie.name()));
    result.sort();
    return result;
}

const QNetworkCookie *find(const QList<QNetworkCookie> &cookies, const QByteArray &name)
{
    auto it = std::find_if(cookies.cbegin(), cookies.cend(),
                           [&](const QNetworkCookie &c) { return c.name() == name; });
    return it == cookies.cend() ? nullptr : &*it;
}

std::unique_ptr<QSettings> policyStore()
{
    return std::make_unique<QSettings>(QStringLiteral("Pavona Software"),
                                       QStringLiteral("pavona-weibo"));
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void saveNow(CookieJar &jar)
{
    QVERIFY(QMetaObject::invokeMethod(&jar, "save", Qt::DirectConnection));
}

QByteArray cookieList(quint32 version, quint32 count, const QList<QByteArray> &entries)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << version << count;
    for (const QByteArray &entry : entries)
        stream << entry;
    return bytes;
}

} // namespace

class TestCookieJar : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;

    QString cookieFile() const { return m_dir->path() + QStringLiteral("/data/cookies.ini"); }
    std::unique_ptr<CookieJar> newJar() const
    {
        return std::make_unique<CookieJar>(cookieFile(), nullptr);
    }

    // Writes a cookie file the way the jar does, with whatever list is given.
    void writeCookieFile(const QList<QNetworkCookie> &cookies) const
    {
        QDir().mkpath(QFileInfo(cookieFile()).absolutePath());
        QSettings settings(cookieFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("cookies"), QVariant::fromValue(cookies));
        settings.sync();
    }

private slots:
    void initTestCase()
    {
        testing::CaptureAppender::shared();
        // The first use of any jar registers the stream form of the cookie list.
        CookieJar(QStringLiteral("/nonexistent/pavona/cookies.ini"), nullptr).storedCookies();
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        policyStore()->remove(QStringLiteral("cookies"));
        testing::CaptureAppender::shared()->clear();
    }

    void defaultFileIsInTheDataFolder()
    {
        QCOMPARE(CookieJar::defaultCookieFile(),
                 QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                     QStringLiteral("/pavona-weibo/cookies.ini"));
        QCOMPARE(CookieJar().cookieFile(), CookieJar::defaultCookieFile());
    }

    void policies_data()
    {
        QTest::addColumn<int>("policy");
        QTest::addColumn<QStringList>("blocked");
        QTest::addColumn<QStringList>("allowed");
        QTest::addColumn<QStringList>("sessionAllowed");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<bool>("stored");

        const int defaultPolicy = CookieJar::AcceptOnlyFromSitesNavigatedTo;
        const QStringList none;
        const QStringList site{QStringLiteral("example.com")};
        const QString home = QStringLiteral("http://example.com/");
        const QString sub = QStringLiteral("http://www.example.com/");
        const QString foreign = QStringLiteral(".other.org");

        QTest::newRow("default, own host")
            << defaultPolicy << none << none << none << home << QString() << true;
        QTest::newRow("default, foreign domain")
            << defaultPolicy << none << none << none << home << foreign << false;
        QTest::newRow("always, foreign domain")
            << int(CookieJar::AcceptAlways) << none << none << none << home << foreign << true;
        QTest::newRow("never, unlisted host")
            << int(CookieJar::AcceptNever) << none << none << none << home << QString() << false;
        QTest::newRow("never, allowed host")
            << int(CookieJar::AcceptNever) << none << site << none << home << QString() << true;
        QTest::newRow("never, session-allowed host")
            << int(CookieJar::AcceptNever) << none << none << site << home << QString() << true;
        QTest::newRow("never, only the parent allowed")
            << int(CookieJar::AcceptNever) << none << site << none << sub << QString() << false;
        QTest::newRow("default, blocked host")
            << defaultPolicy << site << none << none << home << QString() << false;
        QTest::newRow("always, blocked host")
            << int(CookieJar::AcceptAlways) << site << none << none << home << QString() << false;
        QTest::newRow("default, only the parent blocked")
            << defaultPolicy << site << none << none << sub << QString() << true;
        QTest::newRow("default, blocked among others")
            << defaultPolicy
            << QStringList{QStringLiteral("zz.net"), QStringLiteral("example.com"),
                           QStringLiteral("aa.org")}
            << none << none << home << QString() << false;
    }

    void policies()
    {
        QFETCH(int, policy);
        QFETCH(QStringList, blocked);
        QFETCH(QStringList, allowed);
        QFETCH(QStringList, sessionAllowed);
        QFETCH(QString, url);
        QFETCH(QString, domain);
        QFETCH(bool, stored);

        auto jar = newJar();
        jar->setAcceptPolicy(CookieJar::AcceptPolicy(policy));
        jar->setBlockedCookies(blocked);
        jar->setAllowedCookies(allowed);
        jar->setAllowForSessionCookies(sessionAllowed);
        QSignalSpy changed(jar.get(), &CookieJar::cookiesChanged);

        const QList<QNetworkCookie> offered{makeCookie("SUB", "token", inDays(30), domain)};
        QCOMPARE(jar->setCookiesFromUrl(offered, QUrl(url)), stored);
        QCOMPARE(find(jar->storedCookies(), "SUB") != nullptr, stored);
        QCOMPARE(changed.count(), stored ? 1 : 0);
    }

    void hostListsAreKeptSorted()
    {
        auto jar = newJar();
        jar->setBlockedCookies({QStringLiteral("b.org"), QStringLiteral("a.org")});
        QCOMPARE(jar->blockedCookies(),
                 (QStringList{QStringLiteral("a.org"), QStringLiteral("b.org")}));
    }

    void acceptAlwaysKeepsOneCopyOfARepeatedCookie()
    {
        auto jar = newJar();
        jar->setAcceptPolicy(CookieJar::AcceptAlways);
        const QList<QNetworkCookie> offered{
            makeCookie("SUB", "one", inDays(30), QStringLiteral(".other.org"))};
        QVERIFY(jar->setCookiesFromUrl(offered, kSiteUrl));
        QVERIFY(jar->setCookiesFromUrl(offered, kSiteUrl));
        QCOMPARE(jar->storedCookies().size(), 1);
    }

    void timeLimit_data()
    {
        QTest::addColumn<int>("keep");
        QTest::addColumn<int>("expiresInDays"); // 0: a session cookie
        QTest::addColumn<int>("expectedDays");

        QTest::newRow("limit, a year") << int(CookieJar::KeepUntilTimeLimit) << 365 << 90;
        QTest::newRow("limit, ten days") << int(CookieJar::KeepUntilTimeLimit) << 10 << 10;
        QTest::newRow("limit, session") << int(CookieJar::KeepUntilTimeLimit) << 0 << 0;
        QTest::newRow("until expiry, a year") << int(CookieJar::KeepUntilExpire) << 365 << 365;
    }

    void timeLimit()
    {
        QFETCH(int, keep);
        QFETCH(int, expiresInDays);
        QFETCH(int, expectedDays);

        auto jar = newJar();
        jar->setKeepPolicy(CookieJar::KeepPolicy(keep));
        const QDateTime expiry = expiresInDays ? inDays(expiresInDays) : QDateTime();
        QVERIFY(jar->setCookiesFromUrl({makeCookie("SUB", "token", expiry)}, kSiteUrl));

        const QNetworkCookie *stored = find(jar->storedCookies(), "SUB");
        QVERIFY(stored);
        if (expectedDays == 0) {
            QVERIFY(stored->isSessionCookie());
        } else {
            const qint64 off = stored->expirationDate().secsTo(inDays(expectedDays));
            QVERIFY2(qAbs(off) < 60, qPrintable(stored->expirationDate().toString()));
        }
    }

    void timeLimitReachesCookiesWhenSent()
    {
        auto jar = newJar();
        QVERIFY(jar->setCookiesFromUrl({makeCookie("SUB", "token", inDays(365))}, kSiteUrl));
        jar->setKeepPolicy(CookieJar::KeepUntilTimeLimit);
        QSignalSpy changed(jar.get(), &CookieJar::cookiesChanged);

        QCOMPARE(jar->cookiesForUrl(kSiteUrl).size(), 1);
        const QList<QNetworkCookie> stored = jar->storedCookies();
        QCOMPARE(stored.size(), 1);
        QVERIFY(qAbs(stored.first().expirationDate().secsTo(inDays(90))) < 60);
        QCOMPARE(changed.count(), 1);
    }

    void roundTripAcrossRestart()
    {
        {
            auto jar = newJar();
            jar->setBlockedCookies({QStringLiteral("blocked.example")});
            QVERIFY(jar->setCookiesFromUrl(
                {makeCookie("SUB", "persistent", inDays(30)), makeCookie("SESSION", "only-now")},
                kSiteUrl));
            saveNow(*jar);
            // Saving leaves the session cookie to this run.
            QCOMPARE(names(jar->storedCookies()),
                     (QStringList{QStringLiteral("SESSION"), QStringLiteral("SUB")}));
            QCOMPARE(names(jar->cookiesForUrl(kSiteUrl)),
                     (QStringList{QStringLiteral("SESSION"), QStringLiteral("SUB")}));
        }

        // The sign-in is for the user alone.
        const QFileInfo file(cookieFile());
        QVERIFY(file.isFile());
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
        const QFileDevice::Permissions owner =
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        QCOMPARE(file.permissions() & (owner | others),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QFileInfo folder(file.absolutePath());
        QCOMPARE(folder.permissions() & (owner | others), owner);
        QCOMPARE(QDir(folder.absoluteFilePath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("cookies.ini")});

        auto restarted = newJar();
        const QList<QNetworkCookie> cookies = restarted->storedCookies();
        QCOMPARE(names(cookies), QStringList{QStringLiteral("SUB")});
        QCOMPARE(cookies.first().value(), QByteArray("persistent"));
        QCOMPARE(cookies.first().domain(), QStringLiteral("example.com"));
        QVERIFY(qAbs(cookies.first().expirationDate().secsTo(inDays(30))) < 60);
        QCOMPARE(restarted->blockedCookies(), QStringList{QStringLiteral("blocked.example")});
    }

    void pendingChangesAreSavedWhenTheJarGoes()
    {
        {
            auto jar = newJar();
            QVERIFY(jar->setCookiesFromUrl({makeCookie("SUB", "token", inDays(30))}, kSiteUrl));
        }
        QCOMPARE(names(newJar()->storedCookies()), QStringList{QStringLiteral("SUB")});
    }

    void signingOutIsSaved()
    {
        {
            auto jar = newJar();
            QVERIFY(jar->setCookiesFromUrl({makeCookie("SUB", "token", inDays(30))}, kSiteUrl));
        }
        {
            auto jar = newJar();
            QCOMPARE(jar->storedCookies().size(), 1);
            QSignalSpy changed(jar.get(), &CookieJar::cookiesChanged);
            jar->setCookiesFromUrl({makeCookie("SUB", "deleted", inDays(-1))}, kSiteUrl);
            QCOMPARE(changed.count(), 1);
            QVERIFY(jar->storedCookies().isEmpty());
        }
        QVERIFY(newJar()->storedCookies().isEmpty());
    }

    void expiredCookiesArePurged()
    {
        writeCookieFile({makeCookie("OLD", "gone", inDays(-2), QStringLiteral("example.com")),
                         makeCookie("NEW", "kept", inDays(2), QStringLiteral("example.com"))});
        {
            auto jar = newJar();
            QCOMPARE(names(jar->cookiesForUrl(kSiteUrl)), QStringList{QStringLiteral("NEW")});
            saveNow(*jar);
            QCOMPARE(names(jar->storedCookies()), QStringList{QStringLiteral("NEW")});
        }
        QCOMPARE(names(newJar()->storedCookies()), QStringList{QStringLiteral("NEW")});
    }

    void keepUntilExit()
    {
        writeCookieFile({makeCookie("SUB", "token", inDays(30), QStringLiteral("example.com"))});
        {
            auto jar = newJar();
            QCOMPARE(jar->storedCookies().size(), 1);
            jar->setKeepPolicy(CookieJar::KeepUntilExit);
        }
        // The policy went to the store and the cookies went with the jar.
        QCOMPARE(policyStore()->value(QStringLiteral("cookies/keepCookiesUntil")).toString(),
                 QStringLiteral("KeepUntilExit"));
        QSettings saved(cookieFile(), QSettings::IniFormat);
        const QVariant list = saved.value(QStringLiteral("cookies"));
        QCOMPARE(list.userType(), qMetaTypeId<QList<QNetworkCookie>>());
        QVERIFY(list.value<QList<QNetworkCookie>>().isEmpty());
        writeCookieFile({makeCookie("SUB", "token", inDays(30), QStringLiteral("example.com"))});
        auto jar = newJar();
        QVERIFY(jar->storedCookies().isEmpty());
    }

    void storedPolicies_data()
    {
        QTest::addColumn<QString>("accept");
        QTest::addColumn<QString>("keep");
        QTest::addColumn<int>("expectedAccept");
        QTest::addColumn<int>("expectedKeep");

        QTest::newRow("nothing stored")
            << QString() << QString() << int(CookieJar::AcceptOnlyFromSitesNavigatedTo)
            << int(CookieJar::KeepUntilExpire);
        QTest::newRow("key names")
            << QStringLiteral("AcceptNever") << QStringLiteral("KeepUntilTimeLimit")
            << int(CookieJar::AcceptNever) << int(CookieJar::KeepUntilTimeLimit);
        QTest::newRow("no key names")
            << QStringLiteral("Sometimes") << QStringLiteral("1")
            << int(CookieJar::AcceptOnlyFromSitesNavigatedTo) << int(CookieJar::KeepUntilExpire);
    }

    void storedPolicies()
    {
        QFETCH(QString, accept);
        QFETCH(QString, keep);
        QFETCH(int, expectedAccept);
        QFETCH(int, expectedKeep);

        if (!accept.isNull()) {
            const auto store = policyStore();
            store->setValue(QStringLiteral("cookies/acceptCookies"), accept);
            store->setValue(QStringLiteral("cookies/keepCookiesUntil"), keep);
        }
        auto jar = newJar();
        QCOMPARE(int(jar->acceptPolicy()), expectedAccept);
        QCOMPARE(int(jar->keepPolicy()), expectedKeep);

        jar->clear();
        saveNow(*jar);
        const auto store = policyStore();
        QCOMPARE(store->value(QStringLiteral("cookies/acceptCookies")).toString(),
                 QString::fromLatin1(
                     QMetaEnum::fromType<CookieJar::AcceptPolicy>().valueToKey(expectedAccept)));
        QCOMPARE(store->value(QStringLiteral("cookies/keepCookiesUntil")).toString(),
                 QString::fromLatin1(
                     QMetaEnum::fromType<CookieJar::KeepPolicy>().valueToKey(expectedKeep)));
    }

    // A store holding what the program never writes there is not read: it is moved aside and
    // the policies start from their defaults.
    void storeWithStoredDataIsKeptAside()
    {
        const QString path = policyStore()->fileName();
        QCOMPARE(UserStore::path(), path);
        const QByteArray original = "[cookies]\nacceptCookies=AcceptNever\n"
                                    "[General]\nx=@Variant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)\n";
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(original);
        }
        {
            auto jar = newJar();
            QCOMPARE(int(jar->acceptPolicy()), int(CookieJar::AcceptOnlyFromSitesNavigatedTo));
            jar->setAcceptPolicy(CookieJar::AcceptAlways);
        }
        QCOMPARE(testing::CaptureAppender::shared()
                     ->matching(QStringLiteral("The settings store %1 cannot be read").arg(path))
                     .size(),
                 1);
        QFile aside(path + QStringLiteral(".bad"));
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), original);
        QCOMPARE(policyStore()->value(QStringLiteral("cookies/acceptCookies")).toString(),
                 QStringLiteral("AcceptAlways"));
        QFile::remove(aside.fileName());
    }

    void trimming_data()
    {
        QTest::addColumn<QList<int>>("lengths");
        QTest::addColumn<QList<int>>("kept");

        QTest::newRow("3000, 1000, 500") << QList<int>{3000, 1000, 500} << QList<int>{500, 1000};
        QTest::newRow("2100, 2100, 500") << QList<int>{2100, 500, 2100} << QList<int>{500};
        QTest::newRow("within the limit")
            << QList<int>{1000, 1000, 2000} << QList<int>{1000, 1000, 2000};
    }

    void trimming()
    {
        QFETCH(QList<int>, lengths);
        QFETCH(QList<int>, kept);

        auto jar = newJar();
        QList<QNetworkCookie> offered;
        for (int i = 0; i < lengths.size(); ++i) {
            QNetworkCookie cookie = makeCookie("c" + QByteArray::number(i), QByteArray(),
                                               inDays(30), QStringLiteral(".example.com"));
            cookie.setPath(QStringLiteral("/"));
            const int base = cookie.toRawForm(QNetworkCookie::Full).size();
            QVERIFY(lengths.at(i) > base);
            cookie.setValue(QByteArray(lengths.at(i) - base, 'v'));
            QCOMPARE(cookie.toRawForm(QNetworkCookie::Full).size(), lengths.at(i));
            offered.append(cookie);
        }
        QVERIFY(jar->setCookiesFromUrl(offered, kSiteUrl));

        QList<int> sent;
        for (const QNetworkCookie &cookie : jar->cookiesForUrl(kSiteUrl))
            sent.append(cookie.toRawForm(QNetworkCookie::Full).size());
        std::sort(sent.begin(), sent.end());
        QCOMPARE(sent, kept);
        // Trimming shortens what is sent, not what is kept.
        QCOMPARE(jar->storedCookies().size(), lengths.size());
    }

    void storedList_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("warning");

        const QByteArray a =
            "A=1; expires=Fri, 01-Jan-2100 00:00:00 GMT; domain=.example.com; path=/";
        const QByteArray b = "B=2; domain=.example.com; path=/";
        const QStringList both{QStringLiteral("A"), QStringLiteral("B")};

        QTest::newRow("current version") << cookieList(23, 2, {a, b}) << both << QString();
        QTest::newRow("older version")
            << cookieList(22, 2, {a, b}) << QStringList()
            << QStringLiteral("CookieJar: Unsupported cookie list version:");
        QTest::newRow("newer version")
            << cookieList(24, 2, {a, b}) << QStringList()
            << QStringLiteral("CookieJar: Unsupported cookie list version:");
        QTest::newRow("unparsable entry")
            << cookieList(23, 3, {a, "=s3cr3t-sign-in", b}) << both
            << QStringLiteral("CookieJar: Unable to parse saved cookie:");
        QTest::newRow("empty entry")
            << cookieList(23, 3, {a, QByteArray(), b}) << both << QString();
        QTest::newRow("count beyond the data")
            << cookieList(23, 1000000, {a, b}) << both << QString();
        QTest::newRow("nothing") << QByteArray() << QStringList() << QString();
    }

    void storedList()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QStringList, expected);
        QFETCH(QString, warning);

        QDataStream stream(payload);
        QList<QNetworkCookie> cookies;
        stream >> cookies;
        QCOMPARE(names(cookies), expected);

        const QStringList lines =
            testing::CaptureAppender::shared()->matching(QStringLiteral("CookieJar:"));
        if (warning.isEmpty()) {
            QVERIFY2(lines.isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
        } else {
            QCOMPARE(lines.size(), 1);
            QVERIFY(lines.first().startsWith(warning));
        }
        // A cookie is a sign-in: its bytes never reach the log.
        QVERIFY(testing::CaptureAppender::shared()->matching(QStringLiteral("s3cr3t")).isEmpty());
    }

    void listWrittenIsTheStreamForm()
    {
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << QList<QNetworkCookie>{
                makeCookie("A", "1", inDays(3), QStringLiteral(".example.com"))};
        }
        QDataStream in(bytes);
        quint32 version = 0;
        quint32 count = 0;
        QByteArray raw;
        in >> version >> count >> raw;
        QCOMPARE(version, 23u);
        QCOMPARE(count, 1u);
        QVERIFY(raw.startsWith("A=1; expires="));
        QVERIFY(raw.contains("domain=.example.com"));
        QVERIFY(in.atEnd());
    }

    void badFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("random bytes") << QStringLiteral("random");
        QTest::newRow("text without a cookie list") << QStringLiteral("text");
        QTest::newRow("a folder in its place") << QStringLiteral("folder");
        QTest::newRow("an earlier unreadable file kept") << QStringLiteral("again");
        // QSettings would make room for all the values the list claims, and fail for want of it.
        QTest::newRow("a stored list that claims 2^31 - 1 values") << QStringLiteral("stored");
    }

    void badFile()
    {
        QFETCH(QString, kind);

        QDir().mkpath(QFileInfo(cookieFile()).absolutePath());
        QByteArray original;
        if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(cookieFile()));
        } else {
            if (kind == QLatin1String("again")) {
                QFile earlier(cookieFile() + QStringLiteral(".bad"));
                QVERIFY(earlier.open(QIODevice::WriteOnly));
                earlier.write("kept from before");
            }
            if (kind == QLatin1String("stored")) {
                original = "[General]\ncookies=@Variant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)\n";
            } else if (kind != QLatin1String("text")) {
                QRandomGenerator generator(42);
                for (int i = 0; i < 8192; ++i)
                    original.append(char(generator.bounded(256)));
            } else {
                original = "[General]\ncookies=nothing to see\n";
            }
            QFile file(cookieFile());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(original);
        }

        {
            auto jar = newJar();
            QVERIFY(jar->storedCookies().isEmpty());
            QCOMPARE(
                testing::CaptureAppender::shared()->matching(QStringLiteral("CookieJar:")).size(),
                1);
            QVERIFY(jar->setCookiesFromUrl({makeCookie("SUB", "token", inDays(30))}, kSiteUrl));
        }

        // The new sign-in is saved, and what could not be read is kept beside it.
        QCOMPARE(names(newJar()->storedCookies()), QStringList{QStringLiteral("SUB")});
        QString aside = cookieFile() + QStringLiteral(".bad");
        if (kind == QLatin1String("again")) {
            QFile earlier(aside);
            QVERIFY(earlier.open(QIODevice::ReadOnly));
            QCOMPARE(earlier.readAll(), QByteArray("kept from before"));
            const QStringList stamped = QDir(QFileInfo(aside).absolutePath())
                                            .entryList({QStringLiteral("cookies.ini.bad-*")});
            QCOMPARE(stamped.size(), 1);
            aside = QFileInfo(aside).absolutePath() + QLatin1Char('/') + stamped.first();
        }
        if (kind == QLatin1String("folder")) {
            QVERIFY(QFileInfo(aside).isDir());
        } else {
            QFile file(aside);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), original);
        }
    }

    void fifoIsNeverOpened_data()
    {
        QTest::addColumn<bool>("saveEnabled");
        QTest::newRow("saving") << true;
        QTest::newRow("read-only") << false;
    }

    void fifoIsNeverOpened()
    {
        QFETCH(bool, saveEnabled);

        // Opening a FIFO to read it waits for a writer that never comes.
        QDir().mkpath(QFileInfo(cookieFile()).absolutePath());
        QCOMPARE(::mkfifo(QFile::encodeName(cookieFile()).constData(), 0600), 0);
        {
            CookieJar jar(cookieFile(), nullptr, 50);
            jar.setSaveEnabled(saveEnabled);
            QVERIFY(jar.storedCookies().isEmpty());
            QCOMPARE(testing::CaptureAppender::shared()
                         ->matching(QStringLiteral("is not a regular file"))
                         .size(),
                     1);
            QVERIFY(jar.setCookiesFromUrl({makeCookie("SUB", "token", inDays(30))}, kSiteUrl));
        }

        struct stat info = {};
        const QString aside = cookieFile() + QStringLiteral(".bad");
        if (!saveEnabled) {
            QCOMPARE(::lstat(QFile::encodeName(cookieFile()).constData(), &info), 0);
            QVERIFY(S_ISFIFO(info.st_mode));
            QVERIFY(!QFileInfo::exists(aside));
            return;
        }
        // The new sign-in went into a file of its own; the FIFO was moved, never written.
        QVERIFY(QFileInfo(cookieFile()).isFile());
        QCOMPARE(names(newJar()->storedCookies()), QStringList{QStringLiteral("SUB")});
        QCOMPARE(::lstat(QFile::encodeName(aside).constData(), &info), 0);
        QVERIFY(S_ISFIFO(info.st_mode));
    }

    void readOnlyJarLeavesTheFileAlone_data()
    {
        QTest::addColumn<bool>("saveEnabled");
        QTest::addColumn<bool>("unreadable");
        QTest::newRow("saving") << true << false;
        QTest::newRow("read-only") << false << false;
        QTest::newRow("read-only on an unreadable file") << false << true;
    }

    void readOnlyJarLeavesTheFileAlone()
    {
        QFETCH(bool, saveEnabled);
        QFETCH(bool, unreadable);

        if (unreadable) {
            QDir().mkpath(QFileInfo(cookieFile()).absolutePath());
            QFile file(cookieFile());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[General]\ncookies=nothing to see\n");
        } else {
            // What the window saved while this jar ran elsewhere.
            writeCookieFile(
                {makeCookie("SUB", "window", inDays(30), QStringLiteral("example.com"))});
        }
        QFile file(cookieFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();

        {
            CookieJar jar(cookieFile(), nullptr, 50);
            QVERIFY(jar.isSaveEnabled());
            jar.setSaveEnabled(saveEnabled);
            QVERIFY(jar.setCookiesFromUrl({makeCookie("SUBP", "this-run", inDays(30))}, kSiteUrl));
            jar.setAcceptPolicy(CookieJar::AcceptAlways);
            jar.setBlockedCookies({QStringLiteral("blocked.example")});
            // The run itself still sends what it received.
            const QList<QNetworkCookie> cookies = jar.cookiesForUrl(kSiteUrl);
            const QNetworkCookie *sent = find(cookies, "SUBP");
            QVERIFY(sent);
            QCOMPARE(sent->value(), QByteArray("this-run"));
            if (saveEnabled) {
                // The timed save has written the run's settings.
                QTRY_VERIFY_WITH_TIMEOUT(contentOf(cookieFile()).contains("blocked.example"), 5000);
            } else {
                // Time for a timed save, were there one.
                QTest::qWait(250);
            }
        }

        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray after = file.readAll();
        QCOMPARE(after == before, !saveEnabled);
        QCOMPARE(QFileInfo::exists(cookieFile() + QStringLiteral(".bad")),
                 saveEnabled && unreadable);
        QCOMPARE(policyStore()->contains(QStringLiteral("cookies/acceptCookies")), saveEnabled);
        QCOMPARE(testing::CaptureAppender::shared()
                     ->matching(QStringLiteral("AutoSaver: still active when destroyed"))
                     .size(),
                 0);
    }

    void failedSaveIsTriedAgain_data()
    {
        QTest::addColumn<bool>("keepJar");
        QTest::newRow("after the interval") << true;
        QTest::newRow("when the jar goes") << false;
    }

    void failedSaveIsTriedAgain()
    {
        QFETCH(bool, keepJar);

        // A regular file where the folder should be makes every save fail until it is gone.
        const QString folder = m_dir->path() + QStringLiteral("/blocked");
        const QString file = folder + QStringLiteral("/cookies.ini");
        {
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        const int interval = keepJar ? 200 : 5000;
        auto jar = std::make_unique<CookieJar>(file, nullptr, interval);
        QVERIFY(jar->setCookiesFromUrl({makeCookie("SUB", "token", inDays(30))}, kSiteUrl));
        if (keepJar) {
            QTRY_VERIFY_WITH_TIMEOUT(
                !testing::CaptureAppender::shared()
                     ->matching(QStringLiteral("CookieJar: Unable to write the cookie file"))
                     .isEmpty(),
                5000);
        } else {
            // The attempt the far-off timer would make, made now.
            auto *saver = jar->findChild<AutoSaver *>();
            QVERIFY(saver);
            saver->saveIfNecessary();
            QVERIFY(!testing::CaptureAppender::shared()
                         ->matching(QStringLiteral("CookieJar: Unable to write the cookie file"))
                         .isEmpty());
            QVERIFY(saver->isPending());
        }
        QVERIFY(!QFileInfo::exists(file));

        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().mkpath(folder));
        // No further change arrives.
        if (keepJar)
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(file).isFile(), 5000);
        jar.reset();
        QVERIFY(QFileInfo(file).isFile());
        CookieJar restarted(file, nullptr);
        QCOMPARE(names(restarted.storedCookies()), QStringList{QStringLiteral("SUB")});
    }

    void fileIsReadOnFirstUse()
    {
        auto jar = newJar();
        writeCookieFile({makeCookie("SUB", "token", inDays(30), QStringLiteral("example.com"))});
        QCOMPARE(names(jar->cookiesForUrl(kSiteUrl)), QStringList{QStringLiteral("SUB")});
    }
};

PAVONA_TEST_MAIN(TestCookieJar)
#include "tst_cookiejar.moc"
