#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "Database/ImageDB.h"
#include "Database/RecordJournal.h"
#include "DatabaseFixtures.h"
#include "FileSizeLimit.h"
#include "common/TestEnvironment.h"

using testing::albumUrl;
using testing::CaptureAppender;
using testing::FileSizeLimit;
using testing::imageUrl;
using testing::makeAlbum;
using testing::makeImage;
using testing::Probe;

// The database service on a disk that takes no more: what it was told to record is kept and
// written when it can be, in this run or the next.
class TestImageDBFull : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void refusedCommitIsMadeAgain();
    void refusedRecordsOutliveTheRun();
    void refusalLongerThanTheLimitIsSaid();
    void journalOfARunningServiceIsLeftAlone();
    void journalOfAnotherFileIsKeptAside();
    void unreadableJournalIsKeptAside_data();
    void unreadableJournalIsKeptAside();

private:
    QString path() const { return m_dir->filePath(QStringLiteral("runtime.dat")); }
    std::unique_ptr<ImageDB> open(const QString &connection = QStringLiteral("test"))
    {
        return std::make_unique<ImageDB>(path(), ImageDB::kDefaultSaveInterval, connection);
    }
    // A user with one album holding one image (number 1), written to the file.
    void record(ImageDB &db);
    // No file of the database can grow from now on.
    std::unique_ptr<FileSizeLimit> fillDisk() const
    {
        return std::make_unique<FileSizeLimit>(FileSizeLimit::largestOf(
            {path(), path() + QStringLiteral("-wal"), path() + QStringLiteral("-journal")}));
    }
    QVariantList column(const QString &sql) const { return Probe(path()).column(sql); }

    std::unique_ptr<QTemporaryDir> m_dir;
    RemoteAlbum m_album;
    RemoteImage m_first;
};

void TestImageDBFull::initTestCase()
{
    CaptureAppender::shared();
}

void TestImageDBFull::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    CaptureAppender::shared()->clear();
}

void TestImageDBFull::cleanup()
{
    m_dir.reset();
}

void TestImageDBFull::record(ImageDB &db)
{
    const int user = db.updateUser(QStringLiteral("1000000001"), QStringLiteral("owner"));
    QVERIFY(user > 0);
    m_album = makeAlbum(albumUrl(1), QStringLiteral("album"));
    QVERIFY(db.updateAlbum(user, m_album));
    m_first = makeImage(imageUrl(1, 0), QStringLiteral("first"), QStringLiteral("/save/a/"));
    QVERIFY(db.updateImage(m_album.key, m_first));
    QCOMPARE(m_first.index_in_album, 1);
}

// A scraper's batch whose commit the disk refuses: the images it was told are recorded keep
// their keys and numbers, a later image gets the next number, and all are written, with the
// completed ones, as soon as the disk takes them.
void TestImageDBFull::refusedCommitIsMadeAgain()
{
    auto db = open();
    db->setWriteFailureLimit(60000);
    record(*db);
    RemoteImage second = makeImage(imageUrl(1, 1), QStringLiteral("second"));
    RemoteImage third = makeImage(imageUrl(1, 2), QStringLiteral("third"));
    RemoteImage fourth = makeImage(imageUrl(1, 3), QStringLiteral("fourth"));
    {
        const auto full = fillDisk();
        QVERIFY(full->isSet());
        QVERIFY(db->transaction());
        QVERIFY(db->updateImage(m_album.key, second));
        QVERIFY(db->updateImage(m_album.key, third));
        QVERIFY(!db->commit());
        QCOMPARE(second.index_in_album, 2);
        QCOMPARE(third.index_in_album, 3);

        db->setImageSuccess(m_first);
        db->setImageSuccess(second);
        db->flushImageSuccess();
        QVERIFY(db->isImageSuccess(second));
        // Not recorded now, but its number is not one handed out before.
        QVERIFY(!db->updateImage(m_album.key, fourth));
        QCOMPARE(column(QStringLiteral("SELECT COUNT(*) FROM image;")), QVariantList{1});
        QVERIFY(column(QStringLiteral("SELECT success_time FROM image;")).first().isNull());
    }

    db->flushImageSuccess();
    QCOMPARE(column(QStringLiteral("SELECT key_id FROM image ORDER BY key_id;")),
             (QVariantList{m_first.key, second.key, third.key, third.key + 1}));
    QCOMPARE(column(QStringLiteral("SELECT index_in_album FROM image ORDER BY key_id;")),
             (QVariantList{1, 2, 3, 4}));
    QCOMPARE(column(QStringLiteral("SELECT abstract FROM image ORDER BY key_id;")),
             (QVariantList{QStringLiteral("first"), QStringLiteral("second"),
                           QStringLiteral("third"), QStringLiteral("fourth")}));
    QCOMPARE(column(QStringLiteral("SELECT next_index FROM album;")), QVariantList{5});
    QCOMPARE(column(QStringLiteral("SELECT success_time IS NOT NULL FROM image ORDER BY key_id;")),
             (QVariantList{1, 1, 0, 0}));
    QVERIFY(db->updateImage(m_album.key, fourth));
    QCOMPARE(fourth.index_in_album, 4);
}

// The run ends while the disk still refuses: the next start writes what it could not.
void TestImageDBFull::refusedRecordsOutliveTheRun()
{
    const QString journal = RecordJournal::pathFor(path());
    auto db = open();
    record(*db);
    QVERIFY(QFileInfo(journal).isFile());
    RemoteImage second = makeImage(imageUrl(1, 1), QStringLiteral("second"));
    {
        const auto full = fillDisk();
        QVERIFY(full->isSet());
        QVERIFY(db->transaction());
        QVERIFY(db->updateImage(m_album.key, second));
        QVERIFY(!db->commit());
        db->setImageSuccess(m_first);
        db->setImageSuccess(second);
        db.reset();
    }
    QVERIFY(QFileInfo(journal).isFile());
    QCOMPARE(column(QStringLiteral("SELECT COUNT(*) FROM image WHERE success_time IS NULL;")),
             QVariantList{1});

    db = open();
    QVERIFY(CaptureAppender::shared()->contains(QStringLiteral("earlier run could not write")));
    QCOMPARE(column(QStringLiteral("SELECT index_in_album FROM image ORDER BY key_id;")),
             (QVariantList{1, 2}));
    QCOMPARE(column(QStringLiteral("SELECT COUNT(*) FROM image WHERE success_time IS NULL;")),
             QVariantList{0});
    QVERIFY(db->isImageSuccess(second));
    db.reset();
    // Once written, nothing is left beside the database.
    QVERIFY(!QFileInfo::exists(journal));
    db = open();
    QCOMPARE(column(QStringLiteral("SELECT COUNT(*) FROM image;")), QVariantList{2});
}

void TestImageDBFull::refusalLongerThanTheLimitIsSaid()
{
    auto db = open();
    db->setWriteFailureLimit(200);
    record(*db);
    QSignalSpy said(db.get(), &ImageDB::signalCannotWrite);
    {
        const auto full = fillDisk();
        QVERIFY(full->isSet());
        db->setImageSuccess(m_first);
        QTRY_COMPARE_WITH_TIMEOUT(said.count(), 1, 5000);
    }
    const QString message = said.first().first().toString();
    QVERIFY2(message.startsWith(QStringLiteral("the database cannot be written: ")),
             qPrintable(message));
    QVERIFY2(message.contains(QDir::toNativeSeparators(path())), qPrintable(message));
    // The service keeps trying, and once the disk takes the records it says nothing more.
    QTRY_COMPARE_WITH_TIMEOUT(
        column(QStringLiteral("SELECT COUNT(*) FROM image WHERE success_time IS NOT NULL;")),
        QVariantList{1}, 5000);
    QCOMPARE(said.count(), 1);
}

// Two services on one file, as the window and pavona-weibo-get: the records one of them keeps
// are its own while it runs.
void TestImageDBFull::journalOfARunningServiceIsLeftAlone()
{
    auto running = open(QStringLiteral("running"));
    running->setWriteFailureLimit(60000);
    record(*running);
    {
        const auto full = fillDisk();
        QVERIFY(full->isSet());
        running->setImageSuccess(m_first);
        running->flushImageSuccess();
    }
    QVERIFY(QFileInfo(RecordJournal::pathFor(path())).isFile());
    CaptureAppender::shared()->clear();
    auto other = open(QStringLiteral("other"));
    QVERIFY(other->isUsable());
    QVERIFY(QFileInfo(RecordJournal::pathFor(path(), 2)).isFile());
    QVERIFY(!CaptureAppender::shared()->contains(QStringLiteral("earlier run could not write")));
    other.reset();
    QVERIFY(!QFileInfo::exists(RecordJournal::pathFor(path(), 2)));
    running->flushImageSuccess();
    QCOMPARE(column(QStringLiteral("SELECT COUNT(*) FROM image WHERE success_time IS NOT NULL;")),
             QVariantList{1});
}

// A journal beside a database it was not made for (that one was removed) is not applied.
void TestImageDBFull::journalOfAnotherFileIsKeptAside()
{
    const QString journal = RecordJournal::pathFor(path());
    auto db = open();
    record(*db);
    {
        const auto full = fillDisk();
        QVERIFY(full->isSet());
        db->setImageSuccess(m_first);
        db.reset();
    }
    QVERIFY(QFileInfo(journal).isFile());
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path() + suffix);

    db = open();
    QVERIFY(db->isUsable());
    QVERIFY(QFileInfo(journal + QStringLiteral(".bad")).isFile());
    QCOMPARE(db->journalWarnings().size(), 1);
    QVERIFY2(db->journalWarnings().first().contains(
                 QStringLiteral("but it was left for another database file; it was kept as %1.bad")
                     .arg(journal)),
             qPrintable(db->journalWarnings().first()));
    // At a level the log's default threshold keeps.
    QCOMPARE(
        CaptureAppender::shared()->lines().filter(QStringLiteral("Error|Journal of records:")),
        QStringList{QStringLiteral("Error|Journal of records: ") + db->journalWarnings().first()});
    QCOMPARE(column(QStringLiteral("SELECT COUNT(*) FROM image;")), QVariantList{0});
}

void TestImageDBFull::unreadableJournalIsKeptAside_data()
{
    QTest::addColumn<QByteArray>("records");
    // One write, of statement 0, and then its values.
    const QByteArray oneWrite = QByteArray::fromHex("00000001"
                                                    "00000000");
    QTest::newRow("a list that claims 2^31 - 1 values")
        << oneWrite + QByteArray::fromHex("7fffffff");
    QTest::newRow("a value that is a list of 2^31 - 1 values")
        << oneWrite + QByteArray::fromHex("00000001"
                                          "00000009"
                                          "00"
                                          "7fffffff");
    QTest::newRow("values cut short") << oneWrite + QByteArray::fromHex("00000002"
                                                                        "00000002"
                                                                        "00");
}

// Whatever a journal claims to hold, one that cannot be read is set aside with a warning, and
// the database goes on as it stands.
void TestImageDBFull::unreadableJournalIsKeptAside()
{
    QFETCH(QByteArray, records);
    const QString journal = RecordJournal::pathFor(path());
    QString identity;
    {
        auto db = open();
        record(*db);
        identity = Probe(path()).value(QStringLiteral("PRAGMA user_version;")).toString();
    }
    QVERIFY(identity.toInt() != 0);
    const QByteArray bytes = testing::journalBytes(identity, records);
    {
        QFile file(journal);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
    }
    CaptureAppender::shared()->clear();

    auto db = open();
    QVERIFY(db->isUsable());
    QCOMPARE(testing::fileBytes(journal + QStringLiteral(".bad")), bytes);
    QCOMPARE(db->journalWarnings(),
             QStringList{QStringLiteral("%1 holds records that an earlier run could not write "
                                        "into the database, but it is damaged; it was kept as "
                                        "%1.bad and those records are not written.")
                             .arg(journal)});
    QCOMPARE(CaptureAppender::shared()
                 ->lines()
                 .filter(QStringLiteral("Error|Journal of records:"))
                 .size(),
             1);
    QCOMPARE(column(QStringLiteral("SELECT COUNT(*) FROM image;")), QVariantList{1});
    QVERIFY(db->updateImage(m_album.key, m_first));
    QCOMPARE(m_first.index_in_album, 1);
}

PAVONA_TEST_MAIN(TestImageDBFull)
#include "tst_imagedb_full.moc"
