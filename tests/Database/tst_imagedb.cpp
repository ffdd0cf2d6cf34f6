#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "Database/ImageDB.h"
#include "Database/SourceTag.h"
#include "DatabaseFixtures.h"
#include "common/StandInEditor.h"
#include "common/TestEnvironment.h"

using testing::albumUrl;
using testing::CaptureAppender;
using testing::enciphered;
using testing::imageUrl;
using testing::makeAlbum;
using testing::makeImage;
using testing::Probe;

namespace {

QString userId(int n)
{
    return QStringLiteral("10000%1").arg(n, 5, 10, QLatin1Char('0'));
}

// The same bytes every time, and not a database.
QByteArray garbage(int size)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char((i * 131 + 7) % 251));
    return bytes;
}

QString readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    return QString::fromLocal8Bit(file.readAll());
}

} // namespace

class TestImageDB : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void updateUserKeepsNickname();
    void latestUsers_data();
    void latestUsers();
    void updateAlbumUpserts();
    void updateImageNumbersInOrderOfFirstSight();
    void updateImageStoresEncipheredUrl();
    void updateImageUnknownAlbum();
    void numbersOfFilesOnDisk();

    void imageSuccess_data();
    void imageSuccess();
    void successLookUpIsExact();
    void successTimeIsWrittenOnce();
    void burstOfSuccessesIsReadByTheNextRequest();
    void failedWriteIsTriedAgain_data();
    void failedWriteIsTriedAgain();
    void saveSkipsUnrecordedImages();
    void clearAllEmptiesSuccessSet();

    void pageCount_data();
    void pageCount();
    void page_data();
    void page();
    void pageCounts();

    void removeUser_data();
    void removeUser();

    void exportList_data();
    void exportList();
    void exportUnknownUser();

    void unfinishedBatchIsKeptAtShutdown();
    void lastRequestsAreServedAtShutdown();
    void brokenDatabaseIsSetAside_data();
    void brokenDatabaseIsSetAside();
    void unusableDatabase_data();
    void unusableDatabase();
    void processInstance();

private:
    std::unique_ptr<ImageDB> open(int saveInterval = ImageDB::kDefaultSaveInterval);
    QString path() const { return m_dir->filePath(QStringLiteral("runtime.dat")); }
    // One user with one album per entry of imagesPerAlbum, each holding that
    // many images; answers the user's key.
    int addUser(ImageDB &db, int n, const QString &nicky, const QList<int> &imagesPerAlbum);

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestImageDB::initTestCase()
{
    CaptureAppender::shared();
}

void TestImageDB::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    CaptureAppender::shared()->clear();
}

void TestImageDB::cleanup()
{
    m_dir.reset();
}

std::unique_ptr<ImageDB> TestImageDB::open(int saveInterval)
{
    return std::make_unique<ImageDB>(path(), saveInterval, QStringLiteral("test"));
}

int TestImageDB::addUser(ImageDB &db, int n, const QString &nicky, const QList<int> &imagesPerAlbum)
{
    db.transaction();
    const int user = db.updateUser(userId(n), nicky);
    for (int a = 0; a < imagesPerAlbum.size(); ++a) {
        RemoteAlbum album = makeAlbum(albumUrl(n * 100 + a), QStringLiteral("album %1").arg(a));
        db.updateAlbum(user, album);
        for (int i = 0; i < imagesPerAlbum.at(a); ++i) {
            RemoteImage image = makeImage(imageUrl(n * 100 + a, i));
            db.updateImage(album.key, image);
        }
    }
    db.commit();
    return user;
}

void TestImageDB::updateUserKeepsNickname()
{
    auto db = open();
    QCOMPARE(db->updateUser(userId(1), QStringLiteral("first")), 1);
    QCOMPARE(db->updateUser(userId(2), QStringLiteral("second")), 2);

    Probe probe(path());
    QVERIFY(probe.run(QStringLiteral("UPDATE user SET update_time = '2000-01-01 00:00:00';")));
    QCOMPARE(db->updateUser(userId(1), QStringLiteral("renamed")), 1);
    QCOMPARE(probe.count(QStringLiteral("user")), 2);
    QCOMPARE(probe.value(QStringLiteral("SELECT nicky FROM user WHERE key_id = 1;")).toString(),
             QStringLiteral("first"));
    QVERIFY(
        probe.value(QStringLiteral("SELECT update_time FROM user WHERE key_id = 1;")).toString() >
        QStringLiteral("2000-01-01 00:00:00"));
    QCOMPARE(
        probe.value(QStringLiteral("SELECT update_time FROM user WHERE key_id = 2;")).toString(),
        QStringLiteral("2000-01-01 00:00:00"));
}

void TestImageDB::latestUsers_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("expected");
    // Users 1, 2, 3 were used in that order, then user 1 again. The newest row
    // has no nickname: it takes its place in the count but is not listed.
    QTest::newRow("none") << 0 << QStringList();
    QTest::newRow("only the nameless row") << 1 << QStringList();
    QTest::newRow("two") << 2 << QStringList{userId(1)};
    QTest::newRow("three") << 3 << QStringList{userId(1), userId(3)};
    QTest::newRow("more than there are") << 10 << QStringList{userId(1), userId(3), userId(2)};
}

void TestImageDB::latestUsers()
{
    QFETCH(int, count);
    QFETCH(QStringList, expected);
    auto db = open();
    for (int n = 1; n <= 3; ++n)
        db->updateUser(userId(n), QStringLiteral("nick %1").arg(n));
    Probe probe(path());
    for (int n = 1; n <= 3; ++n)
        probe.run(QStringLiteral("UPDATE user SET update_time = ? WHERE key_id = ?;"),
                  {QStringLiteral("2001-01-0%1 00:00:00").arg(n), n});
    db->updateUser(userId(1), QStringLiteral("ignored"));
    probe.run(QStringLiteral("INSERT INTO user(id, nicky, update_time) VALUES "
                             "('1999999999', NULL, '2030-01-01 00:00:00');"));

    const WeiboUserVector users = db->getLatestUsers(count);
    QStringList ids;
    for (const WeiboUser &user : users) {
        ids.append(user.id);
        QCOMPARE(user.nicky, QStringLiteral("nick ") + user.id.right(1));
    }
    QCOMPARE(ids, expected);
}

void TestImageDB::updateAlbumUpserts()
{
    auto db = open();
    const int user = db->updateUser(userId(1), QStringLiteral("owner"));
    RemoteAlbum album = makeAlbum(albumUrl(1), QStringLiteral("旅行"));
    QVERIFY(db->updateAlbum(user, album));
    QCOMPARE(album.key, 1);

    RemoteAlbum again = makeAlbum(albumUrl(1), QStringLiteral("another title"));
    QVERIFY(db->updateAlbum(user + 5, again));
    QCOMPARE(again.key, 1);
    QCOMPARE(again.title, QStringLiteral("another title"));

    RemoteAlbum other = makeAlbum(albumUrl(2), QStringLiteral("其他"));
    QVERIFY(db->updateAlbum(user, other));
    QCOMPARE(other.key, 2);

    Probe probe(path());
    QCOMPARE(probe.count(QStringLiteral("album")), 2);
    QCOMPARE(probe.value(QStringLiteral("SELECT title FROM album WHERE key_id = 1;")).toString(),
             QStringLiteral("旅行"));
    QCOMPARE(probe.value(QStringLiteral("SELECT user_key FROM album WHERE key_id = 1;")).toInt(),
             user);
    QCOMPARE(probe.value(QStringLiteral("SELECT next_index FROM album WHERE key_id = 1;")).toInt(),
             1);
}

void TestImageDB::updateImageNumbersInOrderOfFirstSight()
{
    auto db = open();
    const int user = db->updateUser(userId(1), QStringLiteral("owner"));
    RemoteAlbum first = makeAlbum(albumUrl(1));
    RemoteAlbum second = makeAlbum(albumUrl(2));
    QVERIFY(db->updateAlbum(user, first));
    QVERIFY(db->updateAlbum(user, second));

    for (int i = 1; i <= 3; ++i) {
        RemoteImage image = makeImage(imageUrl(1, i));
        QVERIFY(db->updateImage(first.key, image));
        QCOMPARE(image.index_in_album, i);
        QCOMPARE(image.key, i);
    }
    RemoteImage elsewhere = makeImage(imageUrl(2, 1));
    QVERIFY(db->updateImage(second.key, elsewhere));
    QCOMPARE(elsewhere.index_in_album, 1);
    QCOMPARE(elsewhere.key, 4);

    // Seen again, even through another album: same key, same index.
    RemoteImage again = makeImage(imageUrl(1, 1));
    QVERIFY(db->updateImage(second.key, again));
    QCOMPARE(again.key, 1);
    QCOMPARE(again.index_in_album, 1);

    Probe probe(path());
    QCOMPARE(probe.count(QStringLiteral("image")), 4);
    QCOMPARE(
        probe.value(QStringLiteral("SELECT next_index FROM album WHERE key_id = ?;"), {first.key})
            .toInt(),
        4);
    QCOMPARE(
        probe.value(QStringLiteral("SELECT next_index FROM album WHERE key_id = ?;"), {second.key})
            .toInt(),
        2);
}

void TestImageDB::updateImageStoresEncipheredUrl()
{
    auto db = open();
    const int user = db->updateUser(userId(1), QStringLiteral("owner"));
    RemoteAlbum album = makeAlbum(albumUrl(1));
    QVERIFY(db->updateAlbum(user, album));
    RemoteImage image = makeImage(imageUrl(1, 1), QStringLiteral("海边 'quoted' \"text\""),
                                  QStringLiteral("/save/owner/album/"));
    QVERIFY(db->updateImage(album.key, image));

    Probe probe(path());
    QSqlQuery query(probe.db());
    QVERIFY(query.exec(QStringLiteral("SELECT url, abstract, directory, album_key, "
                                      "success_time FROM image;")));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toString(), enciphered(imageUrl(1, 1)));
    QVERIFY(!query.value(0).toString().contains(QStringLiteral("sinaimg")));
    QCOMPARE(query.value(1).toString(), image.abstract);
    QCOMPARE(query.value(2).toString(), image.directory);
    QCOMPARE(query.value(3).toInt(), album.key);
    QVERIFY(query.value(4).isNull());
}

void TestImageDB::updateImageUnknownAlbum()
{
    auto db = open();
    RemoteImage image = makeImage(imageUrl(1, 1));
    image.index_in_album = 77;
    QVERIFY(!db->updateImage(42, image));
    QCOMPARE(image.index_in_album, 77);
    QCOMPARE(image.key, -1);
    QVERIFY(CaptureAppender::shared()->contains(QStringLiteral("Next index error.")));
    QCOMPARE(Probe(path()).count(QStringLiteral("image")), 0);
}

// The records are gone but the album's folder holds files up to number 5, among them image
// 3's own, image 4's notice, and image 9's own file of number 4 (two working folders saved into
// one folder): new images come after 5, an image gets its own file's number again unless an
// image recorded before holds it.
void TestImageDB::numbersOfFilesOnDisk()
{
    auto db = open();
    const int user = db->updateUser(userId(1), QStringLiteral("owner"));
    RemoteAlbum album = makeAlbum(albumUrl(1));
    RemoteAlbum other = makeAlbum(albumUrl(2));
    QVERIFY(db->updateAlbum(user, album));
    QVERIFY(db->updateAlbum(user, other));
    AlbumFiles files;
    files.highestNumber = 5;
    files.byImage.insert(SourceTag::idOf(imageUrl(1, 3)), {3, true});
    files.byImage.insert(SourceTag::idOf(imageUrl(1, 4)), {4, false});
    files.byImage.insert(SourceTag::idOf(imageUrl(1, 9)), {4, true});
    db->noteAlbumFiles(album.key, files);

    const auto numberOf = [&db](int albumKey, const QString &url) {
        RemoteImage image = makeImage(url);
        return db->updateImage(albumKey, image) ? image.index_in_album : -1;
    };
    QCOMPARE(numberOf(album.key, imageUrl(1, 9)), 4);
    QCOMPARE(numberOf(album.key, imageUrl(1, 1)), 6);
    QCOMPARE(numberOf(album.key, imageUrl(1, 3)), 3);
    QCOMPARE(numberOf(album.key, imageUrl(1, 4)), 7);
    QCOMPARE(numberOf(album.key, imageUrl(1, 2)), 8);
    // Known already: its number as recorded.
    QCOMPARE(numberOf(album.key, imageUrl(1, 3)), 3);
    // The folder of one album says nothing about another's numbers.
    QCOMPARE(numberOf(other.key, imageUrl(2, 1)), 1);

    Probe probe(path());
    QCOMPARE(
        probe.value(QStringLiteral("SELECT next_index FROM album WHERE key_id = ?;"), {album.key})
            .toInt(),
        9);

    // Records cleared: album keys are handed out again, and what was noted goes with them.
    db->clearAll();
    const int again = db->updateUser(userId(1), QStringLiteral("owner"));
    RemoteAlbum fresh = makeAlbum(albumUrl(3));
    QVERIFY(db->updateAlbum(again, fresh));
    QCOMPARE(fresh.key, album.key);
    QCOMPARE(numberOf(fresh.key, imageUrl(1, 3)), 1);
}

void TestImageDB::imageSuccess_data()
{
    QTest::addColumn<bool>("recorded");
    QTest::addColumn<bool>("marked");
    QTest::addColumn<bool>("restart");
    QTest::addColumn<bool>("expected");

    QTest::newRow("marked, same run") << true << true << false << true;
    QTest::newRow("marked, after a restart") << true << true << true << true;
    QTest::newRow("recorded only") << true << false << false << false;
    QTest::newRow("recorded only, after a restart") << true << false << true << false;
    QTest::newRow("marked, never recorded") << false << true << false << true;
    // Unrecorded images have no row to keep their time in.
    QTest::newRow("marked, never recorded, restart") << false << true << true << false;
    QTest::newRow("unknown") << false << false << false << false;
}

void TestImageDB::imageSuccess()
{
    QFETCH(bool, recorded);
    QFETCH(bool, marked);
    QFETCH(bool, restart);
    QFETCH(bool, expected);

    auto db = open();
    const RemoteImage target = makeImage(imageUrl(1, 1));
    const int user = db->updateUser(userId(1), QStringLiteral("owner"));
    RemoteAlbum album = makeAlbum(albumUrl(1));
    QVERIFY(db->updateAlbum(user, album));
    if (recorded) {
        RemoteImage image = target;
        QVERIFY(db->updateImage(album.key, image));
    }
    // A neighbour that differs only in letter case is a different image.
    RemoteImage neighbour = makeImage(imageUrl(1, 1).toUpper());
    QVERIFY(db->updateImage(album.key, neighbour));

    if (marked)
        db->setImageSuccess(target);
    // In the file at once, without a save.
    QTRY_COMPARE_WITH_TIMEOUT(
        Probe(path())
            .value(QStringLiteral("SELECT COUNT(*) FROM image WHERE success_time IS NOT NULL;"))
            .toInt(),
        recorded && marked ? 1 : 0, 2000);
    if (restart) {
        db.reset();
        db = open();
    }
    QCOMPARE(db->isImageSuccess(target), expected);
    QVERIFY(!db->isImageSuccess(neighbour));
}

// A row whose stored text equals the cipher text only when both are
// lower-cased belongs to another URL.
void TestImageDB::successLookUpIsExact()
{
    const QString url = imageUrl(1, 1);
    const QString planted = enciphered(url).toLower();
    QVERIFY(planted != enciphered(url));
    {
        auto db = open();
        db->updateUser(userId(1), QStringLiteral("owner"));
    }
    {
        Probe probe(path());
        QVERIFY(probe.run(QStringLiteral("INSERT INTO album(user_key, url) VALUES (1, 'a');")));
        QVERIFY(probe.run(QStringLiteral("INSERT INTO image(album_key, index_in_album, url, "
                                         "success_time) VALUES (1, 1, ?, '2020-01-01 00:00:00');"),
                          {planted}));
    }
    auto db = open();
    QVERIFY(!db->isImageSuccess(makeImage(url)));
    // The same row found by its exact text does count.
    {
        Probe probe(path());
        QVERIFY(probe.run(QStringLiteral("UPDATE image SET url = ?;"), {enciphered(url)}));
    }
    QVERIFY(db->isImageSuccess(makeImage(url)));
}

// A success keeps the moment it was first reported: later saves, and the
// same image reported again, leave it alone.
void TestImageDB::successTimeIsWrittenOnce()
{
    auto db = open();
    addUser(*db, 1, QStringLiteral("owner"), {2});
    const QString before =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    db->setImageSuccess(makeImage(imageUrl(100, 0)));
    const QString after =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    Probe probe(path());
    const QString first = QStringLiteral("SELECT success_time FROM image WHERE key_id = 1;");
    QTRY_VERIFY_WITH_TIMEOUT(!probe.value(first).isNull(), 2000);
    const QString firstTime = probe.value(first).toString();
    QVERIFY2(firstTime >= before && firstTime <= after, qPrintable(firstTime));
    QVERIFY(
        probe.value(QStringLiteral("SELECT success_time FROM image WHERE key_id = 2;")).isNull());

    QVERIFY(probe.run(QStringLiteral("UPDATE image SET success_time = '2000-01-01 00:00:00' "
                                     "WHERE key_id = 1;")));
    db->setImageSuccess(makeImage(imageUrl(100, 1)));
    db->flushImageSuccess();
    db->setImageSuccess(makeImage(imageUrl(100, 0)));
    db->flushImageSuccess();
    db.reset();
    QCOMPARE(
        probe.value(QStringLiteral("SELECT success_time FROM image WHERE key_id = 1;")).toString(),
        QStringLiteral("2000-01-01 00:00:00"));
    QVERIFY(
        !probe.value(QStringLiteral("SELECT success_time FROM image WHERE key_id = 2;")).isNull());
}

// Images completed in a burst share a commit; a request that comes after them finds every one
// of them, whether its commit is due yet or not, and none waits long for it.
void TestImageDB::burstOfSuccessesIsReadByTheNextRequest()
{
    constexpr int kImages = 40;
    auto db = open();
    const int user = addUser(*db, 1, QStringLiteral("owner"), {kImages});
    RemoteAlbum album = makeAlbum(albumUrl(100), QStringLiteral("album 0"));
    QVERIFY(db->updateAlbum(user, album));
    const auto complete = [&] {
        const std::optional<AlbumImageCounts> counts = db->getAlbumImageCounts(album.key);
        return counts && counts->recorded == kImages ? counts->complete : -1;
    };
    for (int i = 0; i < kImages / 2; ++i)
        db->setImageSuccess(makeImage(imageUrl(100, i)));
    QCOMPARE(complete(), kImages / 2);

    // Without a request after them, they go into the file by themselves.
    for (int i = kImages / 2; i < kImages; ++i)
        db->setImageSuccess(makeImage(imageUrl(100, i)));
    Probe probe(path());
    QTRY_COMPARE_WITH_TIMEOUT(
        probe.value(QStringLiteral("SELECT COUNT(*) FROM image WHERE success_time IS NOT NULL;"))
            .toInt(),
        kImages, 2000);
    QCOMPARE(complete(), kImages);
}

void TestImageDB::failedWriteIsTriedAgain_data()
{
    QTest::addColumn<QString>("by");
    QTest::newRow("the timer") << QStringLiteral("timer");
    QTest::newRow("a flush") << QStringLiteral("flush");
    QTest::newRow("the shutdown") << QStringLiteral("shutdown");
}

// A write that fails (here a trigger refuses it) keeps the image answered
// for and waiting, and a later save writes it.
void TestImageDB::failedWriteIsTriedAgain()
{
    QFETCH(QString, by);
    auto db = open(by == QLatin1String("timer") ? 50 : ImageDB::kDefaultSaveInterval);
    QCOMPARE(db->saveInterval(), by == QLatin1String("timer") ? 50 : ImageDB::kDefaultSaveInterval);
    addUser(*db, 1, QStringLiteral("owner"), {2});
    Probe probe(path());
    QVERIFY(probe.run(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE OF success_time ON "
                                     "image BEGIN SELECT RAISE(ABORT, 'refused'); END;")));
    const RemoteImage image = makeImage(imageUrl(100, 0));
    db->setImageSuccess(image);
    QVERIFY(db->isImageSuccess(image));
    QTRY_VERIFY_WITH_TIMEOUT(CaptureAppender::shared()->contains(QStringLiteral("refused")), 2000);
    QVERIFY(db->isImageSuccess(image));
    const QString saved =
        QStringLiteral("SELECT COUNT(*) FROM image WHERE success_time IS NOT NULL;");
    QCOMPARE(probe.value(saved).toInt(), 0);

    QVERIFY(probe.run(QStringLiteral("DROP TRIGGER refuse;")));
    if (by == QLatin1String("timer")) {
        QTRY_COMPARE_WITH_TIMEOUT(probe.value(saved).toInt(), 1, 5000);
    } else if (by == QLatin1String("flush")) {
        db->flushImageSuccess();
        QCOMPARE(probe.value(saved).toInt(), 1);
    } else {
        db.reset();
        QCOMPARE(probe.value(saved).toInt(), 1);
    }
}

void TestImageDB::saveSkipsUnrecordedImages()
{
    auto db = open();
    addUser(*db, 1, QStringLiteral("owner"), {1});
    db->setImageSuccess(makeImage(QStringLiteral("http://nowhere.test/never-recorded.jpg")));
    db->setImageSuccess(makeImage(imageUrl(100, 0)));
    db->flushImageSuccess();
    QVERIFY(CaptureAppender::shared()->contains(QStringLiteral("Can not find image key.")));
    QVERIFY(!Probe(path())
                 .value(QStringLiteral("SELECT success_time FROM image WHERE key_id = 1;"))
                 .isNull());
}

void TestImageDB::clearAllEmptiesSuccessSet()
{
    auto db = open();
    addUser(*db, 1, QStringLiteral("owner"), {1});
    const RemoteImage image = makeImage(imageUrl(100, 0));
    db->setImageSuccess(image);
    QVERIFY(db->isImageSuccess(image));
    db->clearAll();
    QVERIFY(!db->isImageSuccess(image));
    db.reset();
    Probe probe(path());
    QCOMPARE(probe.count(QStringLiteral("image")), 0);
    QCOMPARE(probe.count(QStringLiteral("album")), 0);
    QCOMPARE(probe.count(QStringLiteral("user")), 0);
}

void TestImageDB::pageCount_data()
{
    QTest::addColumn<int>("users");
    QTest::addColumn<int>("pageSize");
    QTest::addColumn<int>("pages");
    QTest::newRow("empty") << 0 << 10 << 1;
    QTest::newRow("9 of 10") << 9 << 10 << 1;
    QTest::newRow("10 of 10") << 10 << 10 << 1;
    QTest::newRow("11 of 10") << 11 << 10 << 2;
    QTest::newRow("21 of 10") << 21 << 10 << 3;
    QTest::newRow("page size 1") << 3 << 1 << 3;
    QTest::newRow("page size 0") << 3 << 0 << 0;
    QTest::newRow("negative page size") << 3 << -5 << 0;
}

void TestImageDB::pageCount()
{
    QFETCH(int, users);
    QFETCH(int, pageSize);
    QFETCH(int, pages);
    auto db = open();
    db->transaction();
    for (int n = 1; n <= users; ++n)
        db->updateUser(userId(n), QStringLiteral("u"));
    db->commit();
    QCOMPARE(db->getPageCount(pageSize), pages);
    if (pageSize < 1)
        QVERIFY(CaptureAppender::shared()->contains(QStringLiteral("Invalid page size")));
}

void TestImageDB::page_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("pageSize");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    // 15 users in table order.
    QTest::newRow("first page") << 0 << 10 << 1 << 10;
    QTest::newRow("second page") << 1 << 10 << 11 << 15;
    QTest::newRow("past the end") << 2 << 10 << 0 << -1;
    QTest::newRow("one page holds all") << 0 << 20 << 1 << 15;
    QTest::newRow("small pages") << 4 << 3 << 13 << 15;
    QTest::newRow("negative page") << -1 << 10 << 0 << -1;
    QTest::newRow("page size 0") << 0 << 0 << 0 << -1;
}

void TestImageDB::page()
{
    QFETCH(int, page);
    QFETCH(int, pageSize);
    QFETCH(int, first);
    QFETCH(int, last);
    auto db = open();
    db->transaction();
    for (int n = 1; n <= 15; ++n)
        db->updateUser(userId(n), QStringLiteral("nick %1").arg(n));
    db->commit();

    const AlbumPage items = db->getPage(page, pageSize);
    QStringList ids;
    for (const AlbumPageItem &item : items)
        ids.append(item.id);
    QStringList expected;
    for (int n = first; n <= last; ++n)
        expected.append(userId(n));
    QCOMPARE(ids, expected);
    for (const AlbumPageItem &item : items) {
        QCOMPARE(item.nicky, QStringLiteral("nick %1").arg(item.user_key));
        QCOMPARE(item.album_count, 0);
        QCOMPARE(item.image_count, 0);
    }
}

void TestImageDB::pageCounts()
{
    auto db = open();
    const int owner = addUser(*db, 1, QStringLiteral("owner"), {3, 0});
    const int other = addUser(*db, 2, QStringLiteral("other"), {5});
    addUser(*db, 3, QStringLiteral("empty"), {});
    {
        Probe probe(path());
        probe.run(QStringLiteral("INSERT INTO user(id, nicky) VALUES ('1999999999', NULL);"));
    }
    const AlbumPage items = db->getPage(0, 10);
    QCOMPARE(items.size(), 3);
    QCOMPARE(items.at(0).user_key, owner);
    QCOMPARE(items.at(0).album_count, 2);
    QCOMPARE(items.at(0).image_count, 3);
    QCOMPARE(items.at(1).user_key, other);
    QCOMPARE(items.at(1).album_count, 1);
    QCOMPARE(items.at(1).image_count, 5);
    QCOMPARE(items.at(2).album_count, 0);
    QCOMPARE(items.at(2).image_count, 0);
    QVERIFY(CaptureAppender::shared()->contains(QStringLiteral("null value")));
    // The NULL row still counts towards the pages.
    QCOMPARE(db->getPageCount(2), 2);
}

void TestImageDB::removeUser_data()
{
    QTest::addColumn<int>("removed");
    QTest::addColumn<int>("users");
    QTest::addColumn<int>("albums");
    QTest::addColumn<int>("images");
    // Two users: key 1 with albums of 2 and 3 images, key 2 with one of 4.
    QTest::newRow("first user") << 1 << 1 << 1 << 4;
    QTest::newRow("second user") << 2 << 1 << 2 << 5;
    QTest::newRow("unknown user") << 99 << 2 << 3 << 9;
}

void TestImageDB::removeUser()
{
    QFETCH(int, removed);
    QFETCH(int, users);
    QFETCH(int, albums);
    QFETCH(int, images);
    auto db = open();
    QCOMPARE(addUser(*db, 1, QStringLiteral("one"), {2, 3}), 1);
    QCOMPARE(addUser(*db, 2, QStringLiteral("two"), {4}), 2);

    db->removeUser(removed);
    // Served after the removal: it sees the new state.
    const AlbumPage page = db->getPage(0, 10);
    QCOMPARE(page.size(), users);
    for (const AlbumPageItem &item : page)
        QVERIFY(item.user_key != removed);

    Probe probe(path());
    QCOMPARE(probe.count(QStringLiteral("user")), users);
    QCOMPARE(probe.count(QStringLiteral("album")), albums);
    QCOMPARE(probe.count(QStringLiteral("image")), images);
    // No image is left without its album.
    QCOMPARE(probe
                 .value(QStringLiteral("SELECT COUNT(*) FROM image WHERE album_key NOT IN "
                                       "(SELECT key_id FROM album);"))
                 .toInt(),
             0);
    QCOMPARE(probe
                 .value(QStringLiteral("SELECT COUNT(*) FROM album WHERE user_key NOT IN "
                                       "(SELECT key_id FROM user);"))
                 .toInt(),
             0);
}

void TestImageDB::exportList_data()
{
    QTest::addColumn<QString>("nicky");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QList<int>>("imagesPerAlbum");
    QTest::addColumn<bool>("existing");

    QTest::newRow("two albums") << QStringLiteral("alice") << QStringLiteral("alice.lst")
                                << QList<int>{2, 3} << false;
    QTest::newRow("albums without images")
        << QStringLiteral("bob") << QStringLiteral("bob.lst") << QList<int>{0, 0} << false;
    QTest::newRow("replaces an old list")
        << QStringLiteral("carol") << QStringLiteral("carol.lst") << QList<int>{1} << true;
    QTest::newRow("chinese nickname")
        << QStringLiteral("微博用户") << QStringLiteral("微博用户.lst") << QList<int>{1} << false;
    QTest::newRow("nickname with path")
        << QStringLiteral("../../escape") << QStringLiteral(".._.._escape.lst") << QList<int>{1}
        << false;
    QTest::newRow("nickname dot dot")
        << QStringLiteral("..") << QStringLiteral("1.lst") << QList<int>{1} << false;
    QTest::newRow("empty nickname")
        << QString() << QStringLiteral("1.lst") << QList<int>{1} << false;
}

void TestImageDB::exportList()
{
    QFETCH(QString, nicky);
    QFETCH(QString, fileName);
    QFETCH(QList<int>, imagesPerAlbum);
    QFETCH(bool, existing);

    const QString saveDir = m_dir->filePath(QStringLiteral("save/inner"));
    QVERIFY(QDir().mkpath(saveDir));
    const QString editor = testing::writeStandInEditor(m_dir->path());
    QVERIFY(!editor.isEmpty());
    const QString listPath = saveDir + QLatin1Char('/') + fileName;
    if (existing) {
        QFile old(listPath);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(4096, 'z'));
    }

    auto db = open();
    const int user = addUser(*db, 1, nicky, imagesPerAlbum);
    addUser(*db, 2, QStringLiteral("someone else"), {2});
    QString expected;
    for (int a = 0; a < imagesPerAlbum.size(); ++a) {
        for (int i = 0; i < imagesPerAlbum.at(a); ++i)
            expected += imageUrl(100 + a, i) + QStringLiteral("\r\n");
    }
    // Downloaded or not, every recorded image is listed.
    db->setImageSuccess(makeImage(imageUrl(100, 0)));
    db->flushImageSuccess();

    db->exportImage(user, nicky, saveDir + QLatin1Char('/'), editor);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(editor + QStringLiteral(".called")), 10000);
    QCOMPARE(readAll(editor + QStringLiteral(".called")), listPath);
    QCOMPARE(readAll(listPath), expected);
    // Nothing was written beside or above the save folder.
    QCOMPARE(QDir(saveDir).entryList(QDir::Files | QDir::Hidden), QStringList{fileName});
    QCOMPARE(QDir(m_dir->filePath(QStringLiteral("save")))
                 .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
             QStringList{QStringLiteral("inner")});
}

void TestImageDB::exportUnknownUser()
{
    const QString saveDir = m_dir->filePath(QStringLiteral("save"));
    QVERIFY(QDir().mkpath(saveDir));
    const QString editor = testing::writeStandInEditor(m_dir->path());
    auto db = open();
    db->exportImage(7, QStringLiteral("nobody"), saveDir + QLatin1Char('/'), editor);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(editor + QStringLiteral(".called")), 10000);
    QCOMPARE(readAll(saveDir + QStringLiteral("/nobody.lst")), QString());
}

void TestImageDB::unfinishedBatchIsKeptAtShutdown()
{
    auto db = open();
    QVERIFY(db->transaction());
    QCOMPARE(db->updateUser(userId(1), QStringLiteral("pending")), 1);
    db.reset();
    QVERIFY(CaptureAppender::shared()->contains(QStringLiteral("Unfinished batch")));
    QCOMPARE(Probe(path()).count(QStringLiteral("user")), 1);
    db = open();
    QCOMPARE(db->updateUser(userId(1), QStringLiteral("again")), 1);
}

void TestImageDB::lastRequestsAreServedAtShutdown()
{
    auto db = open();
    addUser(*db, 1, QStringLiteral("one"), {2});
    addUser(*db, 2, QStringLiteral("two"), {1});
    // The removal and the shutdown both arrive while the service is busy.
    QSemaphore busy;
    QMetaObject::invokeMethod(
        db.get(),
        [&busy] {
            busy.release();
            QThread::msleep(50);
        },
        Qt::QueuedConnection);
    busy.acquire();
    db->removeUser(1);
    db->setImageSuccess(makeImage(imageUrl(200, 0)));
    db.reset();
    Probe probe(path());
    QCOMPARE(probe.count(QStringLiteral("user")), 1);
    QCOMPARE(probe.count(QStringLiteral("image")), 1);
    QVERIFY(!probe.value(QStringLiteral("SELECT success_time FROM image;")).isNull());
}

void TestImageDB::brokenDatabaseIsSetAside_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("random bytes") << QStringLiteral("random");
    QTest::newRow("random bytes and a write-ahead log") << QStringLiteral("random+wal");
    QTest::newRow("truncated database") << QStringLiteral("truncated");
    QTest::newRow("image table of another shape") << QStringLiteral("shape");
    QTest::newRow("user is a view") << QStringLiteral("view");
    QTest::newRow("a folder") << QStringLiteral("folder");
}

// What stood at the path is kept, untouched, under a name of its own; a fresh
// database takes its place and numbers images from 1 again.
void TestImageDB::brokenDatabaseIsSetAside()
{
    QFETCH(QString, kind);
    QMap<QString, QByteArray> before; // name beside the database -> bytes
    if (kind.startsWith(QLatin1String("random"))) {
        before.insert(QString(), garbage(8192));
        if (kind.endsWith(QLatin1String("wal")))
            before.insert(QStringLiteral("-wal"), garbage(4000));
    } else if (kind == QLatin1String("truncated")) {
        {
            auto db = open();
            addUser(*db, 1, QStringLiteral("owner"), {300});
        }
        const QByteArray whole = testing::fileBytes(path());
        QVERIFY(whole.size() > 16 * 4096);
        before.insert(QString(), whole.left(whole.size() / 2));
    } else if (kind == QLatin1String("shape") || kind == QLatin1String("view")) {
        {
            Probe probe(path());
            QVERIFY(probe.run(kind == QLatin1String("shape")
                                  ? QStringLiteral("CREATE TABLE image (id INTEGER, name TEXT);")
                                  : QStringLiteral("CREATE VIEW user AS SELECT 1 AS key_id;")));
        }
        before.insert(QString(), testing::fileBytes(path()));
    } else {
        QVERIFY(QDir().mkpath(path()));
        QFile inside(path() + QStringLiteral("/inside.txt"));
        QVERIFY(inside.open(QIODevice::WriteOnly));
        inside.write("kept");
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        QFile file(path() + it.key());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(it.value()), qint64(it.value().size()));
    }
    CaptureAppender::shared()->clear();

    auto db = open();
    QVERIFY(db->isUsable());
    const QStringList kept =
        QDir(m_dir->path()).entryList({QStringLiteral("runtime.dat.bad-*")}, QDir::AllEntries);
    QCOMPARE(kept.size(), kind == QLatin1String("random+wal") ? 2 : 1);
    const QString keptPath = m_dir->filePath(kept.first());
    QVERIFY2(QRegularExpression(QStringLiteral("^runtime\\.dat\\.bad-\\d{8}-\\d{6}$"))
                 .match(kept.first())
                 .hasMatch(),
             qPrintable(kept.first()));
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QVERIFY2(testing::fileBytes(keptPath + it.key()) == it.value(), qPrintable(it.key()));
    if (kind == QLatin1String("folder"))
        QCOMPARE(testing::fileBytes(keptPath + QStringLiteral("/inside.txt")), QByteArray("kept"));

    // One warning, in the log at Warn level and for the window to show.
    const QStringList warnings = CaptureAppender::shared()->lines().filter(kept.first());
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().startsWith(QStringLiteral("Warn|")), qPrintable(warnings.first()));
    QVERIFY(db->startupWarning().contains(keptPath));
    QVERIFY(!CaptureAppender::shared()->contains(QStringLiteral("Image database unavailable")));

    const int user = addUser(*db, 1, QStringLiteral("owner"), {3, 2});
    QCOMPARE(user, 1);
    Probe probe(path());
    QCOMPARE(probe.column(QStringLiteral("SELECT index_in_album FROM image ORDER BY key_id;")),
             (QVariantList{1, 2, 3, 1, 2}));
    QCOMPARE(probe.count(QStringLiteral("album")), 2);

    // The next start finds the fresh database as it was left.
    db.reset();
    CaptureAppender::shared()->clear();
    db = open();
    QVERIFY(db->startupWarning().isEmpty());
    QCOMPARE(QDir(m_dir->path()).entryList({QStringLiteral("runtime.dat.bad-*")}).size(),
             kept.size());
    QCOMPARE(db->getPage(0, 10).size(), 1);
}

void TestImageDB::unusableDatabase_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("working folder is a file") << QStringLiteral("file");
    QTest::newRow("read-only working folder") << QStringLiteral("empty");
    QTest::newRow("database in a read-only working folder") << QStringLiteral("database");
    QTest::newRow("random bytes in a read-only working folder") << QStringLiteral("random");
    QTest::newRow("a folder that cannot be moved") << QStringLiteral("folder");
}

// Nothing usable can be made: the service says so, touches nothing, and every
// call answers its failure value without waiting.
void TestImageDB::unusableDatabase()
{
    QFETCH(QString, kind);
    const QString folder = m_dir->filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(folder));
    QString dbPath = folder + QStringLiteral("/runtime.dat");
    const QByteArray noise = garbage(8192);
    if (kind == QLatin1String("file")) {
        QFile file(m_dir->filePath(QStringLiteral("plain")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        dbPath = file.fileName() + QStringLiteral("/runtime.dat");
    } else if (kind == QLatin1String("database")) {
        ImageDB db(dbPath, ImageDB::kDefaultSaveInterval, QStringLiteral("before"));
        QCOMPARE(db.updateUser(userId(1), QStringLiteral("x")), 1);
    } else if (kind == QLatin1String("random")) {
        QFile file(dbPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(noise);
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(dbPath));
        QFile inside(dbPath + QStringLiteral("/inside.txt"));
        QVERIFY(inside.open(QIODevice::WriteOnly));
    }
    const QByteArray bytesBefore = testing::fileBytes(dbPath);
    const QStringList filesBefore =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    const QString saveDir = m_dir->filePath(QStringLiteral("save"));
    QVERIFY(QDir().mkpath(saveDir));
    const QString editor = testing::writeStandInEditor(m_dir->path());

    std::unique_ptr<testing::LockedFolder> locked;
    if (kind != QLatin1String("file")) {
        locked = std::make_unique<testing::LockedFolder>(folder);
        if (!locked->isLocked())
            QSKIP("This system lets the test make no folder read-only.");
    }
    {
        ImageDB db(dbPath, 20, QStringLiteral("broken"));
        QVERIFY(!db.isUsable());
        QVERIFY(CaptureAppender::shared()->contains(QStringLiteral("Image database unavailable")));
        QVERIFY(db.startupWarning().contains(dbPath));

        QElapsedTimer timer;
        timer.start();
        QCOMPARE(db.updateUser(userId(1), QStringLiteral("x")), -1);
        RemoteAlbum album = makeAlbum(albumUrl(1));
        QVERIFY(!db.updateAlbum(1, album));
        QCOMPARE(album.key, -1);
        RemoteImage image = makeImage(imageUrl(1, 1));
        QVERIFY(!db.updateImage(1, image));
        QCOMPARE(image.key, -1);
        QVERIFY(!db.isImageSuccess(image));
        QVERIFY(db.getLatestUsers(10).isEmpty());
        QCOMPARE(db.getPageCount(10), 0);
        QVERIFY(db.getPage(0, 10).isEmpty());
        QVERIFY(!db.transaction());
        db.updateUser(userId(2), QStringLiteral("y"));
        QVERIFY(!db.commit());
        db.exportImage(1, QStringLiteral("x"), saveDir + QLatin1Char('/'), editor);
        db.removeUser(1);
        db.setImageSuccess(image);
        QVERIFY(db.isImageSuccess(image));
        db.flushImageSuccess();
        db.clearAll();
        QVERIFY(!db.isImageSuccess(image));
        // No call waited for a lock or a time-out.
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        QTest::qWait(60); // a few timed saves
    }
    locked.reset();
    // Nothing was listed, moved or changed.
    QCOMPARE(QDir(saveDir).entryList(QDir::Files), QStringList());
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             filesBefore);
    QCOMPARE(testing::fileBytes(dbPath), bytesBefore);
    if (kind == QLatin1String("random"))
        QCOMPARE(bytesBefore, noise);
}

void TestImageDB::processInstance()
{
    // The sandbox's working folder, which outlives the instance.
    const QString expectedPath = QDir::current().filePath(QStringLiteral("runtime.dat"));
    ImageDB *db = ImageDB::instance();
    QVERIFY(db);
    QCOMPARE(ImageDB::instance(), db);
    QCOMPARE(db->databaseFile(), expectedPath);
    QCOMPARE(db->connectionName(), QStringLiteral("default"));
    QCOMPARE(db->updateUser(userId(1), QStringLiteral("one")), 1);
    QVERIFY(QFileInfo::exists(expectedPath));
    // The at-exit manager of the test process deletes it.
}

PAVONA_TEST_MAIN(TestImageDB)
#include "tst_imagedb.moc"
