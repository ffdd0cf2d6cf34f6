#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "Database/ImageDB.h"
#include "DatabaseFixtures.h"
#include "common/TestEnvironment.h"

using testing::albumUrl;
using testing::CaptureAppender;
using testing::enciphered;
using testing::imageUrl;
using testing::makeAlbum;
using testing::makeImage;
using testing::Probe;

namespace {

constexpr int kThreads = 4;
constexpr int kCallsPerThread = 120;

QString userId(int thread, int call)
{
    return QStringLiteral("2%1%2")
        .arg(thread, 3, 10, QLatin1Char('0'))
        .arg(call, 6, 10, QLatin1Char('0'));
}

// Runs each job on a thread of its own and waits for all of them.
void runOnThreads(const std::vector<std::function<void()>> &jobs)
{
    std::vector<std::unique_ptr<QThread>> threads;
    for (const auto &job : jobs)
        threads.emplace_back(QThread::create(job));
    for (auto &thread : threads)
        thread->start();
    for (auto &thread : threads)
        QVERIFY(thread->wait(60000));
}

} // namespace

class TestImageDBConcurrency : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void sameKindFromSeveralThreads_data();
    void sameKindFromSeveralThreads();
    void nestedCallsOfOneKind();
    void callsAfterTheApplicationIsAskedToExit();
    void interleavedBatchesBothLand_data();
    void interleavedBatchesBothLand();
    void successSetUnderLoad();
    void completedImagesSurviveACrash();
    void twoServicesOnOneFile();

private:
    QString path() const { return m_dir->filePath(QStringLiteral("runtime.dat")); }
    std::unique_ptr<ImageDB> open(int saveInterval = ImageDB::kDefaultSaveInterval)
    {
        return std::make_unique<ImageDB>(path(), saveInterval, QStringLiteral("concurrency"));
    }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestImageDBConcurrency::initTestCase()
{
    CaptureAppender::shared();
}

void TestImageDBConcurrency::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestImageDBConcurrency::sameKindFromSeveralThreads_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("updateUser") << QStringLiteral("updateUser");
    QTest::newRow("updateImage") << QStringLiteral("updateImage");
    QTest::newRow("isImageSuccess") << QStringLiteral("isImageSuccess");
    QTest::newRow("getPage") << QStringLiteral("getPage");
}

void TestImageDBConcurrency::sameKindFromSeveralThreads()
{
    QFETCH(QString, kind);
    auto db = open();

    // Per thread: one user, one album; for the success question its images are
    // recorded and every even one was completed in an earlier run.
    QVector<int> albums(kThreads);
    db->transaction();
    for (int t = 0; t < kThreads; ++t) {
        const int user = db->updateUser(userId(t, 999999), QStringLiteral("thread %1").arg(t));
        RemoteAlbum album = makeAlbum(albumUrl(t));
        QVERIFY(db->updateAlbum(user, album));
        albums[t] = album.key;
        if (kind == QLatin1String("isImageSuccess")) {
            for (int i = 0; i < kCallsPerThread; ++i) {
                RemoteImage image = makeImage(imageUrl(t, i));
                QVERIFY(db->updateImage(album.key, image));
            }
        }
    }
    QVERIFY(db->commit());
    if (kind == QLatin1String("isImageSuccess")) {
        Probe probe(path());
        QVERIFY(probe.run(QStringLiteral("UPDATE image SET success_time = '2020-01-01 00:00:00' "
                                         "WHERE index_in_album % 2 = 1;")));
    }

    std::atomic<int> wrong{0};
    std::vector<QVector<QPair<QString, int>>> userKeys(kThreads);
    std::vector<std::function<void()>> jobs;
    for (int t = 0; t < kThreads; ++t) {
        jobs.push_back([&, t] {
            for (int i = 0; i < kCallsPerThread; ++i) {
                if (kind == QLatin1String("updateUser")) {
                    const QString id = userId(t, i);
                    userKeys[t].append({id, db->updateUser(id, QStringLiteral("n"))});
                } else if (kind == QLatin1String("updateImage")) {
                    RemoteImage image = makeImage(imageUrl(t, i), QStringLiteral("t%1").arg(t));
                    const bool ok = db->updateImage(albums[t], image);
                    if (!ok || image.url != imageUrl(t, i) || image.index_in_album != i + 1 ||
                        image.abstract != QStringLiteral("t%1").arg(t))
                        ++wrong;
                } else if (kind == QLatin1String("isImageSuccess")) {
                    if (db->isImageSuccess(makeImage(imageUrl(t, i))) != (i % 2 == 0))
                        ++wrong;
                } else {
                    const AlbumPage page = db->getPage(t, 1);
                    if (page.size() != 1 || page.at(0).id != userId(t, 999999))
                        ++wrong;
                }
            }
        });
    }
    runOnThreads(jobs);
    QCOMPARE(wrong.load(), 0);

    if (kind == QLatin1String("updateUser")) {
        Probe probe(path());
        for (const auto &keys : userKeys) {
            QCOMPARE(keys.size(), kCallsPerThread);
            for (const auto &pair : keys)
                QCOMPARE(probe
                             .value(QStringLiteral("SELECT id FROM user WHERE key_id = ?;"),
                                    {pair.second})
                             .toString(),
                         pair.first);
        }
    }
    if (kind == QLatin1String("updateImage")) {
        Probe probe(path());
        QCOMPARE(probe.count(QStringLiteral("image")), kThreads * kCallsPerThread);
        QCOMPARE(probe
                     .value(QStringLiteral("SELECT index_in_album FROM image WHERE url = ?;"),
                            {enciphered(imageUrl(2, 7))})
                     .toInt(),
                 8);
    }
}

// A call made from inside another call's waiting loop gets its own answer, and
// so does the outer one.
void TestImageDBConcurrency::nestedCallsOfOneKind()
{
    auto db = open();
    const int first = db->updateUser(userId(0, 1), QStringLiteral("first"));
    QCOMPARE(first, 1);

    // Keep the service busy for a moment, so that the outer call has to wait
    // in its loop and the timer below fires there.
    QMetaObject::invokeMethod(
        db.get(), [] { QThread::msleep(50); }, Qt::QueuedConnection);
    bool outerWaiting = false;
    bool innerRanNested = false;
    int innerKey = 0;
    AlbumPage innerPage;
    QTimer::singleShot(0, this, [&] {
        innerRanNested = outerWaiting;
        innerKey = db->updateUser(userId(0, 2), QStringLiteral("inner"));
        innerPage = db->getPage(1, 1);
    });
    outerWaiting = true;
    const int outerKey = db->updateUser(userId(0, 1), QStringLiteral("outer"));
    const AlbumPage outerPage = db->getPage(0, 1);
    outerWaiting = false;

    QVERIFY(innerRanNested);
    QCOMPARE(outerKey, 1);
    QCOMPARE(innerKey, 2);
    QCOMPARE(outerPage.size(), 1);
    QCOMPARE(outerPage.at(0).id, userId(0, 1));
    QCOMPARE(innerPage.size(), 1);
    QCOMPARE(innerPage.at(0).id, userId(0, 2));
}

// A program asks its application to exit when its job ends, and events already posted still
// run before exec() returns: their calls must get real answers, not wait in a loop that has
// already been told to end.
void TestImageDBConcurrency::callsAfterTheApplicationIsAskedToExit()
{
    auto db = open();
    QCOMPARE(db->updateUser(userId(0, 1), QStringLiteral("recorded")), 1);

    WeiboUserVector users;
    int laterKey = 0;
    bool ran = false;
    QTimer::singleShot(0, qApp, [&] {
        QCoreApplication::exit(0);
        // Busy for a moment, so that each call below has to wait for its answer.
        QMetaObject::invokeMethod(
            db.get(), [] { QThread::msleep(100); }, Qt::QueuedConnection);
        users = db->getUsers();
        QMetaObject::invokeMethod(
            db.get(), [] { QThread::msleep(100); }, Qt::QueuedConnection);
        laterKey = db->updateUser(userId(0, 2), QStringLiteral("after the exit"));
        ran = true;
    });
    QCoreApplication::exec();

    QVERIFY(ran);
    QCOMPARE(users.size(), 1);
    QCOMPARE(users.at(0).id, userId(0, 1));
    QCOMPARE(laterKey, 2);
    QCOMPARE(db->getUsers().size(), 2);
}

void TestImageDBConcurrency::interleavedBatchesBothLand_data()
{
    QTest::addColumn<bool>("firstRollsBack");
    QTest::newRow("both commit") << false;
    QTest::newRow("first rolls back") << true;
}

// Two scrapers bracket their batches; the first ends its batch while the
// second's is still open.
void TestImageDBConcurrency::interleavedBatchesBothLand()
{
    QFETCH(bool, firstRollsBack);
    auto db = open();
    const int user = db->updateUser(userId(0, 0), QStringLiteral("owner"));
    RemoteAlbum albumA = makeAlbum(albumUrl(1));
    RemoteAlbum albumB = makeAlbum(albumUrl(2));
    QVERIFY(db->updateAlbum(user, albumA));
    QVERIFY(db->updateAlbum(user, albumB));

    QSemaphore toA;
    QSemaphore toB;
    std::atomic<int> failures{0};
    auto check = [&failures](bool ok) {
        if (!ok)
            ++failures;
    };
    auto record = [&](int album, int n) {
        RemoteImage image = makeImage(imageUrl(album, n));
        check(db->updateImage(album, image));
    };
    runOnThreads({
        [&] {
            check(db->transaction());
            record(albumA.key, 1);
            toB.release();
            toA.acquire();
            record(albumA.key, 2);
            check(firstRollsBack ? db->rollback() : db->commit());
            toB.release();
        },
        [&] {
            toB.acquire();
            check(db->transaction());
            record(albumB.key, 1);
            toA.release();
            toB.acquire();
            record(albumB.key, 2);
            check(db->commit());
        },
    });
    QCOMPARE(failures.load(), 0);

    // Every batch is closed: another connection can write at once.
    Probe probe(path());
    QVERIFY(probe.run(QStringLiteral("UPDATE user SET nicky = 'probe';")));
    QCOMPARE(probe.count(QStringLiteral("image")), 4);
    db.reset();
    QCOMPARE(Probe(path()).count(QStringLiteral("image")), 4);
}

void TestImageDBConcurrency::successSetUnderLoad()
{
    constexpr int kWorkers = 5;
    constexpr int kPerWorker = 400;
    auto db = open(1);
    db->transaction();
    const int user = db->updateUser(userId(0, 0), QStringLiteral("owner"));
    for (int w = 0; w < kWorkers; ++w) {
        RemoteAlbum album = makeAlbum(albumUrl(w));
        QVERIFY(db->updateAlbum(user, album));
        for (int i = 0; i < kPerWorker; ++i) {
            RemoteImage image = makeImage(imageUrl(w, i));
            QVERIFY(db->updateImage(album.key, image));
        }
    }
    QVERIFY(db->commit());

    std::atomic<bool> done{false};
    std::atomic<int> readerMisses{0};
    std::vector<std::function<void()>> jobs;
    for (int w = 0; w < kWorkers; ++w) {
        jobs.push_back([&, w] {
            for (int i = 0; i < kPerWorker; ++i)
                db->setImageSuccess(makeImage(imageUrl(w, i)));
        });
    }
    // Saves on demand besides the 1 ms timer, and a reader of the set.
    jobs.push_back([&] {
        while (!done.load())
            db->flushImageSuccess();
    });
    jobs.push_back([&] {
        // Once the workers are through, their images must be found.
        bool workersDone = false;
        while (!workersDone) {
            workersDone = done.load();
            if (!db->isImageSuccess(makeImage(imageUrl(0, kPerWorker - 1))) && workersDone)
                ++readerMisses;
        }
    });
    std::vector<std::unique_ptr<QThread>> threads;
    for (const auto &job : jobs)
        threads.emplace_back(QThread::create(job));
    for (auto &thread : threads)
        thread->start();
    for (int w = 0; w < kWorkers; ++w)
        QVERIFY(threads[w]->wait(60000));
    done = true;
    for (auto &thread : threads)
        QVERIFY(thread->wait(60000));
    QCOMPARE(readerMisses.load(), 0);

    for (int w = 0; w < kWorkers; ++w) {
        for (int i = 0; i < kPerWorker; ++i)
            QVERIFY(db->isImageSuccess(makeImage(imageUrl(w, i))));
    }
    db.reset();
    QCOMPARE(
        Probe(path())
            .value(QStringLiteral("SELECT COUNT(*) FROM image WHERE success_time IS NOT NULL;"))
            .toInt(),
        kWorkers * kPerWorker);
    QVERIFY(!CaptureAppender::shared()->contains(QStringLiteral("Can not find image key.")));
}

// Five workers report completed images; the files as a crash would leave
// them a moment later (no shutdown, no save) hold every one.
void TestImageDBConcurrency::completedImagesSurviveACrash()
{
    constexpr int kWorkers = 5;
    constexpr int kPerWorker = 40;
    auto db = open();
    db->transaction();
    const int user = db->updateUser(userId(0, 0), QStringLiteral("owner"));
    RemoteAlbum album = makeAlbum(albumUrl(1));
    QVERIFY(db->updateAlbum(user, album));
    for (int i = 0; i < kWorkers * kPerWorker; ++i) {
        RemoteImage image = makeImage(imageUrl(1, i));
        QVERIFY(db->updateImage(album.key, image));
    }
    QVERIFY(db->commit());

    std::vector<std::function<void()>> jobs;
    for (int w = 0; w < kWorkers; ++w) {
        jobs.push_back([&, w] {
            for (int i = w; i < kWorkers * kPerWorker; i += kWorkers)
                db->setImageSuccess(makeImage(imageUrl(1, i)));
        });
    }
    runOnThreads(jobs);
    const QString crashed = m_dir->filePath(QStringLiteral("crashed.dat"));
    auto doneAfterACrash = [&] {
        if (!testing::copyAsLeftByACrash(path(), crashed))
            return -1;
        ImageDB after(crashed, ImageDB::kDefaultSaveInterval, QStringLiteral("after"));
        int done = 0;
        for (int i = 0; i <= kWorkers * kPerWorker; ++i)
            done += after.isImageSuccess(makeImage(imageUrl(1, i))) ? 1 : 0;
        return done;
    };
    QTRY_COMPARE_WITH_TIMEOUT(doneAfterACrash(), kWorkers * kPerWorker, 2000);
}

// The window and the command-line program on one file: each records into the
// same album and marks images while the other holds batches open. Nothing is
// refused for a lock, no number is handed out twice, no success is lost.
void TestImageDBConcurrency::twoServicesOnOneFile()
{
    constexpr int kRounds = 20;
    constexpr int kPerRound = 10;
    auto window = open();
    ImageDB cli(path(), ImageDB::kDefaultSaveInterval, QStringLiteral("second process"));
    QVERIFY(cli.isUsable());
    const int user = window->updateUser(userId(0, 0), QStringLiteral("owner"));
    RemoteAlbum album = makeAlbum(albumUrl(1));
    QVERIFY(window->updateAlbum(user, album));
    CaptureAppender::shared()->clear();

    std::atomic<int> failures{0};
    auto check = [&failures](bool ok) {
        if (!ok)
            ++failures;
    };
    // Each side records its own images into the album, every other round in
    // a batch as the scrapers do, and marks them completed from two workers.
    auto side = [&](ImageDB *db, int offset) {
        return [&, db, offset] {
            for (int round = 0; round < kRounds; ++round) {
                QVector<RemoteImage> batch;
                const bool inBatch = round % 2 == 0;
                if (inBatch)
                    check(db->transaction());
                for (int i = 0; i < kPerRound; ++i) {
                    RemoteImage image = makeImage(imageUrl(1, offset + round * kPerRound + i));
                    check(db->updateImage(album.key, image));
                    check(!db->isImageSuccess(image));
                    batch.append(image);
                }
                if (inBatch)
                    check(db->commit());
                runOnThreads({[&] {
                                  for (int i = 0; i < batch.size(); i += 2)
                                      db->setImageSuccess(batch[i]);
                              },
                              [&] {
                                  for (int i = 1; i < batch.size(); i += 2)
                                      db->setImageSuccess(batch[i]);
                              }});
            }
        };
    };
    runOnThreads({side(window.get(), 0), side(&cli, 100000)});
    QCOMPARE(failures.load(), 0);
    QVERIFY(!CaptureAppender::shared()->contains(QStringLiteral("locked")));

    Probe probe(path());
    constexpr int kTotal = 2 * kRounds * kPerRound;
    QCOMPARE(probe.count(QStringLiteral("image")), kTotal);
    QCOMPARE(probe
                 .value(QStringLiteral("SELECT COUNT(DISTINCT index_in_album) FROM image WHERE "
                                       "album_key = ?;"),
                        {album.key})
                 .toInt(),
             kTotal);
    QCOMPARE(probe.value(QStringLiteral("SELECT MAX(index_in_album) FROM image;")).toInt(), kTotal);
    // Written without a save being asked for.
    QTRY_COMPARE_WITH_TIMEOUT(probe
                                  .value(QStringLiteral("SELECT COUNT(*) FROM image WHERE "
                                                        "success_time IS NOT NULL;"))
                                  .toInt(),
                              kTotal, 5000);
    QVERIFY(!CaptureAppender::shared()->contains(QStringLiteral("locked")));
}

PAVONA_TEST_MAIN(TestImageDBConcurrency)
#include "tst_imagedb_concurrency.moc"
