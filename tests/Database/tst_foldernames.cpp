#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "Database/FolderNames.h"
#include "Database/ImageDB.h"
#include "Database/SourceTag.h"
#include "DatabaseFixtures.h"
#include "common/TestEnvironment.h"

using testing::makeAlbum;
using testing::makeImage;

namespace {

const QString kUser = QStringLiteral("1642591402");

QString albumAddress(const QString &tail)
{
    return QStringLiteral("http://photo.weibo.test/1642591402/albums/") + tail;
}

} // namespace

class TestFolderNames : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void albumsThatCleanAlike_data();
    void albumsThatCleanAlike();
    void laterAlbumsLeaveEarlierNamesAlone();
    void recordedFolderStays();
    void freshRecordsMeetExistingFolders_data();
    void freshRecordsMeetExistingFolders();
    void longTitlesKeepTheirSuffix();
    void usersThatCleanAlike();
    void userFolderOutlivesTheNickname_data();
    void userFolderOutlivesTheNickname();
    void albumNumber_data();
    void albumNumber();
    void albumImageCounts();

private:
    QVector<RemoteAlbum> record(const QString &userId, const QStringList &titles,
                                const QStringList &tails);

    QTemporaryDir m_dir;
    std::unique_ptr<ImageDB> m_db;
};

void TestFolderNames::init()
{
    QVERIFY(m_dir.isValid());
    m_db = std::make_unique<ImageDB>(m_dir.filePath(QStringLiteral("runtime.dat")),
                                     ImageDB::kDefaultSaveInterval, QStringLiteral("folders"));
    QVERIFY(m_db->isUsable());
}

void TestFolderNames::cleanup()
{
    m_db.reset();
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(m_dir.filePath(QStringLiteral("runtime.dat") + QLatin1String(suffix)));
}

QVector<RemoteAlbum> TestFolderNames::record(const QString &userId, const QStringList &titles,
                                             const QStringList &tails)
{
    const int userKey = m_db->updateUser(userId, QStringLiteral("小鱼"));
    QVector<RemoteAlbum> albums;
    for (int i = 0; i < titles.size(); ++i) {
        RemoteAlbum album = makeAlbum(albumAddress(tails.at(i)), titles.at(i));
        m_db->updateAlbum(userKey, album);
        albums.append(album);
    }
    return albums;
}

void TestFolderNames::albumsThatCleanAlike_data()
{
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QStringList>("tails");
    // Empty: a short hash of the album's address.
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("one title twice")
        << QStringList{QStringLiteral("旅行"), QStringLiteral("旅行")}
        << QStringList{QStringLiteral("11"), QStringLiteral("12")}
        << QStringList{QStringLiteral("旅行"), QStringLiteral("旅行 (12)")};
    QTest::newRow("slash and underscore")
        << QStringList{QStringLiteral("a/b"), QStringLiteral("a_b")}
        << QStringList{QStringLiteral("11"), QStringLiteral("12")}
        << QStringList{QStringLiteral("a_b"), QStringLiteral("a_b (12)")};
    QTest::newRow("only dots")
        << QStringList{QStringLiteral(".."), QStringLiteral("..."), QStringLiteral(".")}
        << QStringList{QStringLiteral("11"), QStringLiteral("12"), QStringLiteral("13")}
        << QStringList{QStringLiteral("_"), QStringLiteral("_ (12)"), QStringLiteral("_ (13)")};
    // The user's number is all the addresses hold: the third one needs the hash.
    QTest::newRow("no album number in the address")
        << QStringList{QStringLiteral("旅行"), QStringLiteral("旅行"), QStringLiteral("旅行")}
        << QStringList{QStringLiteral("x/travel"), QStringLiteral("x/trip"),
                       QStringLiteral("x/tour")}
        << QStringList{QStringLiteral("旅行"), QStringLiteral("旅行 (1642591402)"), QString()};
    QTest::newRow("a title that is another's suffixed name")
        << QStringList{QStringLiteral("旅行 (12)"), QStringLiteral("旅行"), QStringLiteral("旅行")}
        << QStringList{QStringLiteral("10"), QStringLiteral("11"), QStringLiteral("12")}
        << QStringList{QStringLiteral("旅行 (12)"), QStringLiteral("旅行"), QString()};
    QTest::newRow("different titles") << QStringList{QStringLiteral("春"), QStringLiteral("秋")}
                                      << QStringList{QStringLiteral("11"), QStringLiteral("12")}
                                      << QStringList{QStringLiteral("春"), QStringLiteral("秋")};
}

void TestFolderNames::albumsThatCleanAlike()
{
    QFETCH(QStringList, titles);
    QFETCH(QStringList, tails);
    QFETCH(QStringList, expected);

    const QVector<RemoteAlbum> albums = record(kUser, titles, tails);
    // Another user's album of the same title has no say in this user's folders.
    const int other = m_db->updateUser(QStringLiteral("1000000009"), QStringLiteral("别人"));
    RemoteAlbum foreign = makeAlbum(QStringLiteral("http://photo.weibo.test/other/1"), titles[0]);
    m_db->updateAlbum(other, foreign);

    const FolderNames names(m_db.get());
    QStringList folders;
    // Asked for in reverse: the order recorded decides, not the order asked.
    for (int i = albums.size() - 1; i >= 0; --i)
        folders.prepend(names.albumFolder(albums[i]));
    for (int i = 0; i < albums.size(); ++i) {
        if (expected[i].isEmpty())
            QVERIFY2(QRegularExpression(QStringLiteral(" \\([0-9a-f]{8}\\)$"))
                         .match(folders[i])
                         .hasMatch(),
                     qPrintable(folders[i]));
        else
            QCOMPARE(folders[i], expected[i]);
        QCOMPARE(FolderNames::plainName(folders[i]), folders[i]);
    }
    QCOMPARE(QSet<QString>(folders.begin(), folders.end()).size(), folders.size());
    QCOMPARE(names.albumFolder(foreign), FolderNames::plainName(titles[0]));

    // The same on the next run, from a service started afresh on the file.
    m_db.reset();
    m_db = std::make_unique<ImageDB>(m_dir.filePath(QStringLiteral("runtime.dat")),
                                     ImageDB::kDefaultSaveInterval, QStringLiteral("folders"));
    const FolderNames again(m_db.get());
    for (int i = 0; i < albums.size(); ++i)
        QCOMPARE(again.albumFolder(albums[i]), folders[i]);
}

void TestFolderNames::laterAlbumsLeaveEarlierNamesAlone()
{
    QVector<RemoteAlbum> albums = record(kUser, {QStringLiteral("旅行"), QStringLiteral("旅行")},
                                         {QStringLiteral("11"), QStringLiteral("12")});
    const FolderNames names(m_db.get());
    QCOMPARE(names.albumFolder(albums[0]), QStringLiteral("旅行"));
    QCOMPARE(names.albumFolder(albums[1]), QStringLiteral("旅行 (12)"));

    // A third one found later, numbered like the second one's suffix.
    albums += record(kUser, {QStringLiteral("旅行 (12)")}, {QStringLiteral("13")});
    QCOMPARE(names.albumFolder(albums[0]), QStringLiteral("旅行"));
    QCOMPARE(names.albumFolder(albums[1]), QStringLiteral("旅行 (12)"));
    QCOMPARE(names.albumFolder(albums[2]), QStringLiteral("旅行 (12) (13)"));

    // An album that could not be recorded is named after its title alone.
    RemoteAlbum unrecorded = makeAlbum(albumAddress(QStringLiteral("99")), QStringLiteral("新"));
    QCOMPARE(names.albumFolder(unrecorded), QStringLiteral("新"));
}

void TestFolderNames::recordedFolderStays()
{
    QVector<RemoteAlbum> albums = record(kUser, {QStringLiteral("春"), QStringLiteral("旅行")},
                                         {QStringLiteral("11"), QStringLiteral("12")});
    const QString user = m_dir.filePath(QStringLiteral("小鱼"));
    const FolderNames names(m_db.get());
    QCOMPARE(names.claimAlbumFolder(albums[1], user), QStringLiteral("旅行"));
    // The album recorded first is now titled the same: the second keeps its folder.
    albums[0].title = QStringLiteral("旅行");
    QCOMPARE(names.claimAlbumFolder(albums[0], user), QStringLiteral("旅行 (11)"));
    QCOMPARE(names.albumFolder(albums[1], user), QStringLiteral("旅行"));
    testing::Probe probe(m_dir.filePath(QStringLiteral("runtime.dat")));
    QCOMPARE(probe.column(QStringLiteral("SELECT folder FROM album ORDER BY key_id;")),
             (QVariantList{QStringLiteral("旅行 (11)"), QStringLiteral("旅行")}));

    // A recorded name that is not one plain folder name is not used, and is put right.
    QVERIFY(probe.run(QStringLiteral("UPDATE album SET folder = ? WHERE key_id = ?;"),
                      {QStringLiteral("../../elsewhere"), albums[0].key}));
    QCOMPARE(names.albumFolder(albums[0], user), QStringLiteral("旅行 (11)"));
    QCOMPARE(names.claimAlbumFolder(albums[0], user), QStringLiteral("旅行 (11)"));
    QCOMPARE(
        probe.value(QStringLiteral("SELECT folder FROM album WHERE key_id = ?;"), {albums[0].key})
            .toString(),
        QStringLiteral("旅行 (11)"));
}

void TestFolderNames::freshRecordsMeetExistingFolders_data()
{
    // Folders found under the user's folder: name, and the album (by its address's tail) whose
    // tag it carries, "" for none.
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("tags");
    // The albums in the order the fresh records hold them, and the folder each gets.
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("a suffix says whose (folders of an earlier version)")
        << QStringList{QStringLiteral("旅行"), QStringLiteral("旅行 (12)")}
        << QStringList{QString(), QString()}
        << QStringList{QStringLiteral("12"), QStringLiteral("11")}
        << QStringList{QStringLiteral("旅行 (12)"), QStringLiteral("旅行")};
    QTest::newRow("tags say whose")
        << QStringList{QStringLiteral("旅行"), QStringLiteral("旅行 (11)")}
        << QStringList{QStringLiteral("12"), QStringLiteral("11")}
        << QStringList{QStringLiteral("11"), QStringLiteral("12")}
        << QStringList{QStringLiteral("旅行 (11)"), QStringLiteral("旅行")};
    QTest::newRow("the plain folder only, tagged")
        << QStringList{QStringLiteral("旅行")} << QStringList{QStringLiteral("11")}
        << QStringList{QStringLiteral("12"), QStringLiteral("11")}
        << QStringList{QStringLiteral("旅行 (12)"), QStringLiteral("旅行")};
    QTest::newRow("a folder of an album no longer listed")
        << QStringList{QStringLiteral("旅行")} << QStringList{QStringLiteral("99")}
        << QStringList{QStringLiteral("12")} << QStringList{QStringLiteral("旅行 (12)")};
    // Nothing tells: the first recorded takes it.
    QTest::newRow("the plain folder only, untagged")
        << QStringList{QStringLiteral("旅行")} << QStringList{QString()}
        << QStringList{QStringLiteral("12"), QStringLiteral("11")}
        << QStringList{QStringLiteral("旅行"), QStringLiteral("旅行 (11)")};
}

void TestFolderNames::freshRecordsMeetExistingFolders()
{
    QFETCH(QStringList, folders);
    QFETCH(QStringList, tags);
    QFETCH(QStringList, order);
    QFETCH(QStringList, expected);

    const QString user = m_dir.filePath(QStringLiteral("小鱼"));
    for (int i = 0; i < folders.size(); ++i) {
        const QString path = user + QLatin1Char('/') + folders[i];
        QVERIFY(QDir().mkpath(path));
        if (!tags[i].isEmpty() && !SourceTag::write(path, SourceTag::idOf(albumAddress(tags[i]))))
            QSKIP("This file system keeps no user extended attributes");
    }
    QStringList titles;
    for (int i = 0; i < order.size(); ++i)
        titles.append(QStringLiteral("旅行"));
    const QVector<RemoteAlbum> albums = record(kUser, titles, order);
    const FolderNames names(m_db.get());
    QStringList got;
    // Asked for in reverse: what is on disk and the records decide, not the order asked.
    for (int i = albums.size() - 1; i >= 0; --i)
        got.prepend(names.claimAlbumFolder(albums[i], user));
    QCOMPARE(got, expected);
    QVERIFY(QDir(user).removeRecursively());
}

void TestFolderNames::longTitlesKeepTheirSuffix()
{
    const QString title = QString(300, QChar(0x6c34)); // 300 x 水
    const QVector<RemoteAlbum> albums =
        record(kUser, {title, title}, {QStringLiteral("11"), QStringLiteral("12")});
    const FolderNames names(m_db.get());
    const QString first = names.albumFolder(albums[0]);
    const QString second = names.albumFolder(albums[1]);
    QVERIFY(first != second);
    QVERIFY(second.endsWith(QStringLiteral(" (12)")));
    for (const QString &name : {first, second})
        QVERIFY2(QFile::encodeName(name).size() <= 255, qPrintable(name));
    // A real folder of that name can be made.
    QVERIFY(QDir(m_dir.path()).mkpath(second));
}

void TestFolderNames::usersThatCleanAlike()
{
    const QString first = QStringLiteral("1000000001");
    const QString second = QStringLiteral("1000000002");
    const QString third = QStringLiteral("1000000003");
    m_db->updateUser(first, QStringLiteral("a/b"));
    m_db->updateUser(QStringLiteral("1000000005"), QStringLiteral("小鱼"));
    m_db->updateUser(second, QStringLiteral("a_b"));

    const FolderNames names(m_db.get());
    QCOMPARE(names.userFolder(second, QStringLiteral("a_b")), QStringLiteral("a_b (1000000002)"));
    QCOMPARE(names.userFolder(first, QStringLiteral("a/b")), QStringLiteral("a_b"));
    QCOMPARE(names.userFolder(QStringLiteral("1000000005"), QStringLiteral("小鱼")),
             QStringLiteral("小鱼"));
    // Not recorded yet: named as it will be once it is.
    QCOMPARE(names.userFolder(third, QStringLiteral("a\\b")), QStringLiteral("a_b (1000000003)"));
    m_db->updateUser(third, QStringLiteral("a\\b"));
    QCOMPARE(names.userFolder(third, QStringLiteral("a\\b")), QStringLiteral("a_b (1000000003)"));
    QCOMPARE(names.userPath(QStringLiteral("/save/"), second, QStringLiteral("a_b")),
             QStringLiteral("/save/a_b (1000000002)"));

    // The nickname shown now names the user's own folder.
    QCOMPARE(names.userFolder(second, QStringLiteral("新名")), QStringLiteral("新名"));
    // Without a database, or without an ID, a folder is its plain name.
    QCOMPARE(FolderNames(nullptr).userFolder(second, QStringLiteral("a_b")), QStringLiteral("a_b"));
    QCOMPARE(names.userFolder(QString(), QStringLiteral("a/b")), QStringLiteral("a_b"));
}

void TestFolderNames::userFolderOutlivesTheNickname_data()
{
    QTest::addColumn<bool>("claimed");
    QTest::addColumn<QString>("onDisk");
    QTest::addColumn<bool>("tagged");
    QTest::addColumn<QString>("expected");

    // The user "晨光摄影" is now "晨光摄影工作室".
    QTest::newRow("recorded folder")
        << true << QStringLiteral("晨光摄影") << true << QStringLiteral("晨光摄影");
    QTest::newRow("recorded folder, not made yet")
        << true << QString() << false << QStringLiteral("晨光摄影");
    QTest::newRow("renamed on purpose")
        << true << QStringLiteral("我的晨光") << true << QStringLiteral("我的晨光");
    QTest::newRow("renamed, without its tag")
        << true << QStringLiteral("我的晨光") << false << QStringLiteral("晨光摄影");
    // An older database records no folder: the one of the recorded nickname holds the albums.
    QTest::newRow("older records, folder there")
        << false << QStringLiteral("晨光摄影") << false << QStringLiteral("晨光摄影");
    QTest::newRow("older records, no folder")
        << false << QString() << false << QStringLiteral("晨光摄影工作室");
}

void TestFolderNames::userFolderOutlivesTheNickname()
{
    QFETCH(bool, claimed);
    QFETCH(QString, onDisk);
    QFETCH(bool, tagged);
    const QString saveDir = m_dir.filePath(QStringLiteral("save/"));
    QVERIFY(QDir(saveDir).removeRecursively() && QDir().mkpath(saveDir));
    m_db->updateUser(kUser, QStringLiteral("晨光摄影"));
    const FolderNames names(m_db.get());
    if (claimed) {
        QCOMPARE(names.claimUserFolder(saveDir, kUser, QStringLiteral("晨光摄影")),
                 QStringLiteral("晨光摄影"));
    }
    if (!onDisk.isEmpty()) {
        const QString path = saveDir + onDisk;
        QVERIFY(QDir().mkpath(path));
        if (tagged)
            FolderNames::tagUserFolder(path, kUser);
    }
    // Another user's folder tagged as its own is never taken for this one's.
    const QString other = saveDir + QStringLiteral("别人");
    QVERIFY(QDir().mkpath(other));
    FolderNames::tagUserFolder(other, QStringLiteral("1000000009"));

    QFETCH(QString, expected);
    const QString renamed = QStringLiteral("晨光摄影工作室");
    QCOMPARE(names.userFolder(kUser, renamed, saveDir), expected);
    QCOMPARE(names.userPath(saveDir, kUser, renamed), saveDir + expected);
    QCOMPARE(names.claimUserFolder(saveDir, kUser, renamed), expected);
    // Claimed, the name is the record's: it holds without looking at the disk.
    QCOMPARE(names.userFolder(kUser, renamed), expected);
    QVERIFY(QDir(saveDir).removeRecursively());
}

void TestFolderNames::albumNumber_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("number");

    QTest::newRow("demo site") << QStringLiteral("http://127.0.0.1:8080/1642591402/albums/3")
                               << QStringLiteral("3");
    QTest::newRow("service") << QStringLiteral("https://photo.weibo.com/1642591402/albums/detail/"
                                               "album_id/3559286226987391")
                             << QStringLiteral("3559286226987391");
    QTest::newRow("query") << QStringLiteral("http://x.test/albums?album_id=77")
                           << QStringLiteral("77");
    QTest::newRow("fragment ignored")
        << QStringLiteral("http://x.test/albums/5#!/mode/1/page/9") << QStringLiteral("5");
    QTest::newRow("none") << QStringLiteral("http://x.test/albums/travel") << QString();
}

void TestFolderNames::albumNumber()
{
    QFETCH(QString, url);
    QFETCH(QString, number);
    QCOMPARE(FolderNames::albumNumber(url), number);
}

void TestFolderNames::albumImageCounts()
{
    const QVector<RemoteAlbum> albums = record(kUser, {QStringLiteral("一"), QStringLiteral("二")},
                                               {QStringLiteral("1"), QStringLiteral("2")});
    for (int i = 1; i <= 3; ++i) {
        RemoteImage image = makeImage(QStringLiteral("http://img.test/a/%1.jpg").arg(i));
        QVERIFY(m_db->updateImage(albums[0].key, image));
        if (i < 3)
            m_db->setImageSuccess(image);
    }
    m_db->flushImageSuccess();

    std::optional<AlbumImageCounts> counts = m_db->getAlbumImageCounts(albums[0].key);
    QVERIFY(counts);
    QCOMPARE(counts->recorded, 3);
    QCOMPARE(counts->complete, 2);
    counts = m_db->getAlbumImageCounts(albums[1].key);
    QVERIFY(counts);
    QCOMPARE(counts->recorded, 0);
    QCOMPARE(counts->complete, 0);

    const QVector<RemoteAlbum> siblings = m_db->getSiblingAlbums(albums[1].key);
    QCOMPARE(siblings.size(), 2);
    QCOMPARE(siblings[0].key, albums[0].key);
    QCOMPARE(siblings[0].title, QStringLiteral("一"));
    QCOMPARE(siblings[1].album_url, albums[1].album_url);
    QVERIFY(m_db->getSiblingAlbums(9999).isEmpty());
}

PAVONA_TEST_MAIN(TestFolderNames)
#include "tst_foldernames.moc"
