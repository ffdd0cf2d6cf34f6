#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>

#include "Common/TextCipher.h"
#include "Database/RecordJournal.h"
#include "DatabaseFixtures.h"
#include "DemoSite.h"
#include "Download/AlbumControl.h"
#include "FileSizeLimit.h"
#include "cli/GetSandbox.h"
#include "cli/ManifestCheck.h"
#include "common/TestEnvironment.h"

// The command-line program on a working folder whose database cannot be used, or cannot be
// written during the run.
namespace {

const QString kUser = QStringLiteral("5100000001");
const QString kFullDiskUser = QStringLiteral("5100000002");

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
    void recordsKeepTheCipherKeyOfTheSettings();
    void noUsableDatabaseDownloadsNothing();
    void hostileJournalIsKeptAsideOnce();
    void fullDiskStopsTheRunAndLosesNothing_data();
    void fullDiskStopsTheRunAndLosesNothing();

private:
    QStringList withSite(const QStringList &arguments) const
    {
        return QStringList({QStringLiteral("--photo-root"), m_site.baseUrl()}) + arguments;
    }
    QString albumFolder(const testing::GetSandbox &sandbox, int user = 0, int album = 0) const
    {
        const DemoUser &demo = m_site.site().users.at(user);
        return AlbumControl::albumSavePath(sandbox.saveRoot() + QLatin1Char('/'), demo.nickname,
                                           demo.albums.at(album).title);
    }

    DemoSite m_site;
    QJsonDocument m_manifest;
};

void TestImageDBGet::initTestCase()
{
    QVERIFY2(QFileInfo(testing::getProgram()).isExecutable(), qPrintable(testing::getProgram()));
    QVERIFY(m_site.listen());
    SiteModel model;
    model.users = {testing::demoUser(kUser, QStringLiteral("坏库"), {6}),
                   testing::demoUser(kFullDiskUser, QStringLiteral("满盘"), {30, 30})};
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

// A key of its own in config.ini: the addresses are stored under it, and the next run finds
// them there.
void TestImageDBGet::recordsKeepTheCipherKeyOfTheSettings()
{
    testing::GetSandbox sandbox;
    {
        QFile config(sandbox.work() + QStringLiteral("/config.ini"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("[Advanced]\nCIPHER_KEY=0x5eed1234\n");
    }
    const QStringList arguments = withSite({QStringLiteral("--all"), kUser});
    testing::GetResult result = sandbox.run(arguments);
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, 0);

    QStringList served;
    for (const QString &path : testing::largePaths(testing::manifestAlbum(m_manifest, kUser, 1)))
        served.append(m_site.baseUrl() + path.mid(1));
    QStringList stored;
    TextCipher own = TextCipher::forRecords(0x5eed1234);
    TextCipher standard = TextCipher::forRecords();
    {
        const testing::Probe probe(sandbox.work() + QStringLiteral("/runtime.dat"));
        for (const QVariant &url : probe.column(QStringLiteral("SELECT url FROM image;"))) {
            stored.append(own.decryptText(url.toString()));
            QVERIFY(standard.decryptText(url.toString()) != stored.last());
        }
    }
    std::sort(served.begin(), served.end());
    std::sort(stored.begin(), stored.end());
    QCOMPARE(stored, served);

    m_site.clearRequests();
    result = sandbox.run(arguments);
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.contains(QStringLiteral("images skipped (downloaded before): 6")),
             qPrintable(result.out));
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

// A journal of records whose list claims more values than memory holds, left beside the
// database: the run says so once and goes on; the next one hears nothing of it.
void TestImageDBGet::hostileJournalIsKeptAsideOnce()
{
    testing::GetSandbox sandbox;
    const QString dbPath = sandbox.work() + QStringLiteral("/runtime.dat");
    testing::GetResult result = sandbox.run(withSite({kUser}));
    QCOMPARE(result.exitCode, 0);
    const QString identity =
        testing::Probe(dbPath).value(QStringLiteral("PRAGMA user_version;")).toString();
    QVERIFY(identity.toInt() != 0);
    const QString journal = RecordJournal::pathFor(dbPath);
    const QByteArray bytes = testing::journalBytes(identity, QByteArray::fromHex("00000001"
                                                                                 "00000000"
                                                                                 "7fffffff"));
    {
        QFile file(journal);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    result = sandbox.run(withSite({QStringLiteral("--all"), kUser}));
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.err.count(QStringLiteral("runtime.dat-pending")), 2);
    QVERIFY2(result.err.contains(
                 QStringLiteral("pavona-weibo-get: warning: %1 holds records that an earlier run "
                                "could not write into the database, but it is damaged; it was "
                                "kept as %1.bad")
                     .arg(journal)),
             qPrintable(result.err));
    QCOMPARE(testing::fileBytes(journal + QStringLiteral(".bad")), bytes);
    QCOMPARE(numbersOf(albumFolder(sandbox)), (QList<int>{1, 2, 3, 4, 5, 6}));
    const QStringList logs = QDir(sandbox.work() + QStringLiteral("/log")).entryList(QDir::Files);
    int logged = 0;
    for (const QString &log : logs)
        logged += testing::fileBytes(sandbox.work() + QStringLiteral("/log/") + log)
                      .count("Journal of records:");
    QCOMPARE(logged, 1);

    result = sandbox.run(withSite({kUser}));
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(!result.err.contains(QStringLiteral("pending")), qPrintable(result.err));
}

void TestImageDBGet::fullDiskStopsTheRunAndLosesNothing_data()
{
    QTest::addColumn<bool>("tmpfs");
    QTest::addColumn<QString>("reason");
    QTest::newRow("file size limit") << false << QString();
    QTest::newRow("full tmpfs") << true << QStringLiteral("disk full");
}

// The working folder's disk takes no more from early in the run: the run stops with the
// reason and exit code 6 once the records have waited a second (MAX_UNWRITTEN_TIME=1), and the
// next run, with room again, writes what the first kept and fetches only what it lacks: every
// image once, under its own number. The disk is full either by a file size limit, which any
// user may set, or as a small tmpfs mounted over the working folder in a namespace of the
// run's own, where the system lets a user make one.
void TestImageDBGet::fullDiskStopsTheRunAndLosesNothing()
{
    QFETCH(bool, tmpfs);
    QFETCH(QString, reason);
    testing::GetSandbox sandbox;
    {
        QFile config(sandbox.work() + QStringLiteral("/config.ini"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("[Advanced]\nMAX_UNWRITTEN_TIME=1\n");
    }
    const QStringList arguments =
        withSite({QStringLiteral("--all"), QStringLiteral("--prefix"), kFullDiskUser});
    // Answers that take a moment, so that the run outlasts the limit.
    m_site.setLineProfile(0, 100);
    m_site.clearRequests();
    const QString leftInWork = sandbox.path(QStringLiteral("left"));
    testing::GetResult result;
    if (tmpfs) {
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty())
            QSKIP("No unshare(1) to mount a small tmpfs with.");
        QVERIFY(QDir().mkpath(leftInWork));
        QVERIFY(QFile::copy(sandbox.work() + QStringLiteral("/config.ini"),
                            leftInWork + QStringLiteral("/config.ini")));
        // Room for the database, its journal and first records, not for 60 records; what the
        // run leaves there is copied out before the tmpfs goes.
        const QString script = QStringLiteral(
            "work=$1; left=$2; shift 2; mount -t tmpfs -o size=384k tmpfs \"$work\" || exit 97; "
            "cp \"$left/config.ini\" \"$work/\" && cd \"$work\" || exit 97; \"$@\"; rc=$?; "
            "cp -a \"$work/.\" \"$left/\"; exit $rc");
        QProcess process;
        process.setProcessEnvironment(sandbox.environment());
        process.setWorkingDirectory(sandbox.work());
        process.start(unshare, QStringList{QStringLiteral("-rm"), QStringLiteral("sh"),
                                           QStringLiteral("-c"), script, QStringLiteral("sh"),
                                           sandbox.work(), leftInWork, testing::getProgram()} +
                                   arguments);
        result = testing::GetSandbox::finish(process, 60000);
        if (result.exitCode == 97 || (result.exitCode == 1 && result.out.isEmpty()))
            QSKIP("This system lets the test mount no tmpfs in a namespace of its own.");
        // The working folder as the run left it on its full disk.
        for (const QString &name : QDir(leftInWork).entryList(QDir::Files | QDir::Hidden)) {
            QFile::remove(sandbox.work() + QLatin1Char('/') + name);
            QVERIFY(QFile::copy(leftInWork + QLatin1Char('/') + name,
                                sandbox.work() + QLatin1Char('/') + name));
        }
    } else {
        std::unique_ptr<QProcess> process;
        {
            // Room for the database and its first records, not for 60 records.
            testing::FileSizeLimit full(64 * 1024);
            if (!full.isSet())
                QSKIP("This system lets the test set no file size limit.");
            process = sandbox.start(arguments);
        }
        result = testing::GetSandbox::finish(*process, 60000);
    }
    m_site.setLineProfile(0, 0);
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, 6);
    const QString said =
        QStringLiteral("pavona-weibo-get: the database cannot be written: ") + reason;
    QVERIFY2(result.err.contains(said), qPrintable(result.err));
    QVERIFY2(result.err.contains(sandbox.work() + QStringLiteral("/runtime.dat")),
             qPrintable(result.err));

    // What the first run saved, by content.
    QSet<QString> saved;
    for (int album = 0; album < 2; ++album) {
        for (const QString &hash : testing::finalFileHashes(albumFolder(sandbox, 1, album)))
            saved.insert(hash);
    }
    QVERIFY(!saved.isEmpty());
    QHash<QByteArray, QString> hashOfPath;
    for (int album = 1; album <= 2; ++album) {
        const QJsonObject manifest = testing::manifestAlbum(m_manifest, kFullDiskUser, album);
        const QStringList paths = testing::largePaths(manifest);
        const QJsonArray images = manifest.value(QStringLiteral("images")).toArray();
        for (int i = 0; i < paths.size(); ++i)
            hashOfPath.insert(paths.at(i).toUtf8(),
                              images.at(i).toObject().value(QStringLiteral("sha256")).toString());
    }

    m_site.clearRequests();
    result = sandbox.run(arguments, 60000);
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, 0);
    QList<int> numbers;
    for (int i = 1; i <= 30; ++i)
        numbers.append(i);
    for (int album = 0; album < 2; ++album) {
        const QString folder = albumFolder(sandbox, 1, album);
        QCOMPARE(numbersOf(folder), numbers);
        QCOMPARE(testing::finalFileHashes(folder), testing::manifestHashes(testing::manifestAlbum(
                                                       m_manifest, kFullDiskUser, album + 1)));
    }
    // Nothing the first run saved was fetched again.
    for (const RecordedRequest &request : m_site.requests()) {
        const QByteArray path = request.target.left(request.target.indexOf('?'));
        if (path.startsWith("/large/"))
            QVERIFY2(!saved.contains(hashOfPath.value(path)), request.target.constData());
    }
}

PAVONA_TEST_MAIN(TestImageDBGet)
#include "tst_imagedb_get.moc"
