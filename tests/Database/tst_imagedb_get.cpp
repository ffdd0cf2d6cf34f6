#include <QDir>
#include <QTest>

#include <algorithm>

#include "DatabaseFixtures.h"
#include "DemoSite.h"
#include "Download/AlbumControl.h"
#include "cli/GetSandbox.h"
#include "cli/ManifestCheck.h"
#include "common/TestEnvironment.h"

// The command-line program on a working folder whose database cannot be used.
namespace {

const QString kUser = QStringLiteral("5100000001");

QByteArray noise()
{
    QByteArray bytes;
    for (int i = 0; i < 8192; ++i)
        bytes.append(char((i * 131 + 7) % 251));
    return bytes;
}

// The numbers the files of a folder begin with ("3. 图3.jpg" -> 3), sorted.
QList<int> numbersOf(const QString &folder)
{
    QList<int> numbers;
    for (const QString &name : QDir(folder).entryList(QDir::Files))
        numbers.append(name.section(QStringLiteral(". "), 0, 0).toInt());
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

} // namespace

class TestImageDBGet : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void brokenDatabaseIsReplacedAndTheRunCompletes();
    void noUsableDatabaseDownloadsNothing();

private:
    QStringList withSite(const QStringList &arguments) const
    {
        return QStringList({QStringLiteral("--photo-root"), m_site.baseUrl()}) + arguments;
    }
    QString albumFolder(const testing::GetSandbox &sandbox) const
    {
        const DemoUser &user = m_site.site().users.first();
        return AlbumControl::albumSavePath(sandbox.saveRoot() + QLatin1Char('/'), user.nickname,
                                           user.albums.first().title);
    }

    DemoSite m_site;
    QJsonDocument m_manifest;
};

void TestImageDBGet::initTestCase()
{
    QVERIFY2(QFileInfo(testing::getProgram()).isExecutable(), qPrintable(testing::getProgram()));
    QVERIFY(m_site.listen());
    SiteModel model;
    model.users = {testing::demoUser(kUser, QStringLiteral("坏库"), {6})};
    m_site.setSite(model);
    m_manifest = m_site.manifest();
}

// Random bytes as runtime.dat: one warning, the file kept as it was, and the
// run numbers the images 1 to 6 in a fresh database that the next run trusts.
void TestImageDBGet::brokenDatabaseIsReplacedAndTheRunCompletes()
{
    testing::GetSandbox sandbox;
    const QString dbPath = sandbox.work() + QStringLiteral("/runtime.dat");
    {
        QFile file(dbPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(noise());
    }
    testing::GetResult result =
        sandbox.run(withSite({QStringLiteral("--all"), QStringLiteral("--prefix"), kUser}));
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.err.count(QStringLiteral("could not be used")), 1);
    QVERIFY2(!result.err.contains(QStringLiteral("Error:")), qPrintable(result.err));

    const QStringList kept =
        QDir(sandbox.work()).entryList({QStringLiteral("runtime.dat.bad-*")}, QDir::Files);
    QCOMPARE(kept.size(), 1);
    QVERIFY(result.err.contains(kept.first()));
    QCOMPARE(testing::fileBytes(sandbox.work() + QLatin1Char('/') + kept.first()), noise());

    const QString folder = albumFolder(sandbox);
    QCOMPARE(numbersOf(folder), (QList<int>{1, 2, 3, 4, 5, 6}));
    QCOMPARE(testing::finalFileHashes(folder),
             testing::manifestHashes(testing::manifestAlbum(m_manifest, kUser, 1)));

    m_site.clearRequests();
    result = sandbox.run(withSite({QStringLiteral("--all"), QStringLiteral("--prefix"), kUser}));
    QCOMPARE(result.exitCode, 0);
    QVERIFY(!result.err.contains(QStringLiteral("could not be used")));
    QVERIFY(result.out.contains(QStringLiteral("images skipped (downloaded before): 6")));
    for (const RecordedRequest &request : m_site.requests())
        QVERIFY2(!request.target.contains("/large/"), request.target.constData());
}

// A folder named runtime.dat in a working folder where nothing can be moved.
void TestImageDBGet::noUsableDatabaseDownloadsNothing()
{
    testing::GetSandbox sandbox;
    const QString dbPath = sandbox.work() + QStringLiteral("/runtime.dat");
    QVERIFY(QDir().mkpath(dbPath));
    QFile inside(dbPath + QStringLiteral("/inside.txt"));
    QVERIFY(inside.open(QIODevice::WriteOnly));
    inside.close();
    testing::LockedFolder locked(sandbox.work());
    if (!locked.isLocked())
        QSKIP("This system lets the test make no folder read-only.");

    m_site.clearRequests();
    const testing::GetResult result = sandbox.run(withSite({QStringLiteral("--all"), kUser}));
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, 5);
    QVERIFY2(result.err.contains(dbPath), qPrintable(result.err));
    QVERIFY(result.err.contains(QStringLiteral("Nothing was downloaded.")));
    QVERIFY(m_site.requests().isEmpty());
    QVERIFY(!QFileInfo::exists(albumFolder(sandbox)));
    QVERIFY(QFileInfo::exists(dbPath + QStringLiteral("/inside.txt")));
}

PAVONA_TEST_MAIN(TestImageDBGet)
#include "tst_imagedb_get.moc"
