#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QtTest>

#include "Database/ImageDB.h"
#include "Database/Sqlite.h"
#include "DatabaseFixtures.h"
#include "common/TestEnvironment.h"

using testing::CaptureAppender;
using testing::Probe;

namespace {

// The schema exactly as the program writes it; SQLite keeps the text of each
// CREATE statement without its closing semicolon, and appends the columns added since.
const QStringList kSchema = {
    QStringLiteral("CREATE TABLE [user] (        [key_id] INTEGER PRIMARY KEY AUTOINCREMENT,    "
                   "    [id] TEXT NOT NULL ON CONFLICT FAIL,        [nicky] TEXT,        "
                   "[update_time] TIMESTAMP NOT NULL DEFAULT (datetime('now','localtime'))      "
                   "  , [last_download] TIMESTAMP, [folder] TEXT)"),
    QStringLiteral("CREATE TABLE [album] (        [key_id] INTEGER PRIMARY KEY AUTOINCREMENT,   "
                   "     [user_key] INTEGER,        [url] TEXT NOT NULL ON CONFLICT FAIL,        "
                   "[title] TEXT,        [next_index] INTEGER DEFAULT 1        , "
                   "[stated_count] INTEGER, [failed_pages] INTEGER NOT NULL DEFAULT 0, "
                   "[folder] TEXT)"),
    QStringLiteral("CREATE TABLE [image] (        [key_id] INTEGER PRIMARY KEY AUTOINCREMENT,   "
                   "     [album_key] INTEGER,        [index_in_album] INTEGER,        [url] TEXT "
                   "NOT NULL ON CONFLICT FAIL,        [abstract] TEXT,        [directory] TEXT, "
                   "       [add_time] TIMESTAMP NOT NULL DEFAULT (datetime('now','localtime')),  "
                   "      [success_time] TIMESTAMP        )"),
    QStringLiteral("CREATE UNIQUE INDEX [unique_album_url] ON [album] ([url])"),
    QStringLiteral("CREATE UNIQUE INDEX [unique_image_url] ON [image] ([url])"),
};

QStringList schemaOf(const Probe &probe)
{
    QStringList result;
    for (const QVariant &sql :
         probe.column(QStringLiteral("SELECT sql FROM sqlite_master WHERE name NOT LIKE "
                                     "'sqlite_%' ORDER BY rowid;")))
        result.append(sql.toString());
    return result;
}

} // namespace

class TestSqlite : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void wrapperStatements();
    void wrapperWithoutConnection();
    void closeReleasesConnectionName();

    void firstStartCreatesSchema();
    void secondStartKeepsSchemaAndRows();
    void droppedImageTableIsRecreated();
    void olderDatabaseGainsTheAddedColumns();
    void clearAllResetsKeys();
    void workingFolderWithQuote();

private:
    QTemporaryDir m_dir;
};

void TestSqlite::initTestCase()
{
    QVERIFY(m_dir.isValid());
    CaptureAppender::shared();
}

void TestSqlite::init()
{
    CaptureAppender::shared()->clear();
}

void TestSqlite::wrapperStatements()
{
    Sqlite db;
    QVERIFY(db.initialize(m_dir.filePath(QStringLiteral("wrapper.db")), QStringLiteral("w")));
    QCOMPARE(db.connectionName(), QStringLiteral("w"));
    QVERIFY(db.exec(QStringLiteral("CREATE TABLE [Things] (a INTEGER, b TEXT);")));
    QVERIFY(db.hasTable(QStringLiteral("Things")));
    QVERIFY(!db.hasTable(QStringLiteral("things")));

    QVERIFY(!db.exec(QStringLiteral("INSERT INTO nowhere VALUES (1);")));
    QVERIFY(CaptureAppender::shared()->contains(QStringLiteral("INSERT INTO nowhere")));
    QVERIFY(CaptureAppender::shared()->contains(QStringLiteral("Error:")));

    // No row: an empty string, which counts as id 0.
    QCOMPARE(db.rexec(QStringLiteral("SELECT a FROM Things;")), QVariant(QString()));
    QCOMPARE(db.lastInsertId(), 0);

    QVERIFY(db.transaction());
    QVERIFY(db.exec(QStringLiteral("INSERT INTO Things VALUES (7, 'x');")));
    QVERIFY(db.exec(QStringLiteral("INSERT INTO Things VALUES (8, 'y');")));
    QCOMPARE(db.lastInsertId(), 2);
    QVERIFY(db.commit());
    QCOMPARE(db.rexec(QStringLiteral("SELECT b FROM Things WHERE a = 8;")).toString(),
             QStringLiteral("y"));

    QVERIFY(db.transaction());
    QVERIFY(db.exec(QStringLiteral("DELETE FROM Things;")));
    QVERIFY(db.rollback());
    QCOMPARE(db.rexec(QStringLiteral("SELECT COUNT(*) FROM Things;")).toInt(), 2);
    // A failing statement gives the empty string too, and is logged.
    QCOMPARE(db.rexec(QStringLiteral("SELECT * FROM missing;")), QVariant(QString()));
    QVERIFY(CaptureAppender::shared()->contains(QStringLiteral("没有对应的数据")));
}

void TestSqlite::wrapperWithoutConnection()
{
    Sqlite db;
    QVERIFY(!db.transaction());
    QVERIFY(!db.commit());
    QVERIFY(!db.rollback());
    QVERIFY(!db.hasTable(QStringLiteral("image")));
    QVERIFY(!db.exec(QStringLiteral("SELECT 1;")));
    QCOMPARE(db.rexec(QStringLiteral("SELECT 1;")), QVariant(QString()));
    QCOMPARE(db.lastInsertId(), 0);

    // A path that cannot be a file: logged, false, and nothing else breaks.
    Sqlite broken;
    QVERIFY(!broken.initialize(m_dir.path() + QStringLiteral("/no/such/folder/x.db"),
                               QStringLiteral("broken")));
    QVERIFY(CaptureAppender::shared()->contains(QStringLiteral("打开数据库失败:")));
    QVERIFY(!broken.exec(QStringLiteral("SELECT 1;")));
    QVERIFY(!broken.hasTable(QStringLiteral("image")));
}

void TestSqlite::closeReleasesConnectionName()
{
    {
        Sqlite db;
        QVERIFY(db.initialize(m_dir.filePath(QStringLiteral("close.db")), QStringLiteral("c")));
        QVERIFY(QSqlDatabase::contains(QStringLiteral("c")));
        db.close();
        QVERIFY(!QSqlDatabase::contains(QStringLiteral("c")));
        QVERIFY(!db.commit());
        QVERIFY(db.initialize(m_dir.filePath(QStringLiteral("close.db")), QStringLiteral("c")));
    }
    QVERIFY(!QSqlDatabase::contains(QStringLiteral("c")));
}

void TestSqlite::firstStartCreatesSchema()
{
    const QString path = m_dir.filePath(QStringLiteral("first.dat"));
    {
        ImageDB db(path, ImageDB::kDefaultSaveInterval, QStringLiteral("first"));
    }
    QVERIFY(QFileInfo::exists(path));
    Probe probe(path);
    QCOMPARE(schemaOf(probe), kSchema);
    QVERIFY(!CaptureAppender::shared()->contains(QStringLiteral("Error:")));
}

void TestSqlite::secondStartKeepsSchemaAndRows()
{
    const QString path = m_dir.filePath(QStringLiteral("second.dat"));
    {
        ImageDB db(path, ImageDB::kDefaultSaveInterval, QStringLiteral("second"));
        QCOMPARE(db.updateUser(QStringLiteral("1000000001"), QStringLiteral("one")), 1);
    }
    CaptureAppender::shared()->clear();
    {
        ImageDB db(path, ImageDB::kDefaultSaveInterval, QStringLiteral("second"));
        QCOMPARE(db.updateUser(QStringLiteral("1000000002"), QStringLiteral("two")), 2);
    }
    // No CREATE ran again, so none failed.
    QVERIFY(!CaptureAppender::shared()->contains(QStringLiteral("CREATE TABLE")));
    Probe probe(path);
    QCOMPARE(schemaOf(probe), kSchema);
    QCOMPARE(probe.count(QStringLiteral("user")), 2);
}

void TestSqlite::olderDatabaseGainsTheAddedColumns()
{
    // A database of the first schema, with an album in it: it is used, not set aside, its
    // album table gains the columns of the album's last walk, and its user table the time of
    // the last download and the user's folder, all empty.
    const QString path = m_dir.filePath(QStringLiteral("older.dat"));
    {
        Probe probe(path);
        QVERIFY(probe.run(QStringLiteral(
            "CREATE TABLE [user] ([key_id] INTEGER PRIMARY KEY AUTOINCREMENT, [id] TEXT NOT NULL "
            "ON CONFLICT FAIL, [nicky] TEXT, [update_time] TIMESTAMP NOT NULL DEFAULT "
            "(datetime('now','localtime')));")));
        QVERIFY(probe.run(QStringLiteral(
            "CREATE TABLE [album] ([key_id] INTEGER PRIMARY KEY AUTOINCREMENT, [user_key] "
            "INTEGER, [url] TEXT NOT NULL ON CONFLICT FAIL, [title] TEXT, [next_index] INTEGER "
            "DEFAULT 1);")));
        QVERIFY(probe.run(QStringLiteral(
            "CREATE TABLE [image] ([key_id] INTEGER PRIMARY KEY AUTOINCREMENT, [album_key] "
            "INTEGER, [index_in_album] INTEGER, [url] TEXT NOT NULL ON CONFLICT FAIL, [abstract] "
            "TEXT, [directory] TEXT, [add_time] TIMESTAMP NOT NULL DEFAULT "
            "(datetime('now','localtime')), [success_time] TIMESTAMP);")));
        QVERIFY(probe.run(QStringLiteral("INSERT INTO [user](id, nicky) VALUES('1000000001', "
                                         "'one');")));
        QVERIFY(probe.run(QStringLiteral("INSERT INTO [album](user_key, url, title) VALUES(1, "
                                         "'http://photo.test/a/1', 'old');")));
    }
    CaptureAppender::shared()->clear();
    {
        ImageDB db(path, ImageDB::kDefaultSaveInterval, QStringLiteral("older"));
        QVERIFY(db.isUsable());
        QVERIFY(db.startupWarning().isEmpty());
        std::optional<AlbumWalk> walk = db.getAlbumWalk(1);
        QVERIFY(walk);
        QCOMPARE(walk->statedCount, -1);
        QCOMPARE(walk->pagesFailed, 0);
        QVERIFY(db.setAlbumWalk(1, 30, 2));
        walk = db.getAlbumWalk(1);
        QVERIFY(walk);
        QCOMPARE(walk->statedCount, 30);
        QCOMPARE(walk->pagesFailed, 2);
        // An album the records do not hold says nothing.
        QVERIFY(!db.getAlbumWalk(7));

        // The user's folder is not recorded yet, and can be.
        QStringList folders;
        QCOMPARE(db.getUsers(&folders).size(), 1);
        QCOMPARE(folders, QStringList{QString()});
        QVERIFY(db.setUserFolder(QStringLiteral("1000000001"), QStringLiteral("one")));
        QCOMPARE(db.getUsers(&folders).size(), 1);
        QCOMPARE(folders, QStringList{QStringLiteral("one")});

        QCOMPARE(db.getPage(0, 10).value(0).last_download, QString());
        QVERIFY(db.setLastDownload(QStringLiteral("1000000001")));
        const QString when = db.getPage(0, 10).value(0).last_download;
        QVERIFY2(QDateTime::fromString(when, QStringLiteral("yyyy-MM-dd hh:mm:ss")).isValid(),
                 qPrintable(when));
    }
    QVERIFY(!CaptureAppender::shared()->contains(QStringLiteral("Error:")));
    Probe probe(path);
    QCOMPARE(probe.count(QStringLiteral("album")), 1);
    QCOMPARE(probe.value(QStringLiteral("SELECT title FROM album WHERE key_id = 1;")).toString(),
             QStringLiteral("old"));
    QCOMPARE(probe.value(QStringLiteral("SELECT stated_count FROM album;")).toInt(), 30);
    // Opened again, nothing is added twice.
    {
        ImageDB db(path, ImageDB::kDefaultSaveInterval, QStringLiteral("older"));
        QVERIFY(db.isUsable());
    }
    QCOMPARE(probe.column(QStringLiteral("SELECT name FROM pragma_table_info('album');")).size(),
             8);
    QCOMPARE(probe.column(QStringLiteral("SELECT name FROM pragma_table_info('user');")).size(), 6);
}

void TestSqlite::droppedImageTableIsRecreated()
{
    const QString path = m_dir.filePath(QStringLiteral("dropped.dat"));
    {
        ImageDB db(path, ImageDB::kDefaultSaveInterval, QStringLiteral("dropped"));
        const int user = db.updateUser(QStringLiteral("1000000001"), QStringLiteral("one"));
        RemoteAlbum album = testing::makeAlbum(testing::albumUrl(1));
        QVERIFY(db.updateAlbum(user, album));
    }
    {
        Probe probe(path);
        QVERIFY(probe.run(QStringLiteral("DROP TABLE image;")));
    }
    CaptureAppender::shared()->clear();
    {
        ImageDB db(path, ImageDB::kDefaultSaveInterval, QStringLiteral("dropped"));
        RemoteImage image = testing::makeImage(testing::imageUrl(1, 1));
        QVERIFY(db.updateImage(1, image));
        QCOMPARE(image.index_in_album, 1);
    }
    // The user and album statements failed against the existing tables...
    QCOMPARE(CaptureAppender::shared()->count(QStringLiteral("CREATE TABLE [user]")), 1);
    QCOMPARE(CaptureAppender::shared()->count(QStringLiteral("CREATE TABLE [album]")), 1);
    QCOMPARE(CaptureAppender::shared()->count(QStringLiteral("CREATE TABLE [image]")), 0);
    // ...and their rows are still there, beside a new image table and its index.
    Probe probe(path);
    QCOMPARE(probe.count(QStringLiteral("user")), 1);
    QCOMPARE(probe.count(QStringLiteral("album")), 1);
    QCOMPARE(probe.count(QStringLiteral("image")), 1);
    QVERIFY(schemaOf(probe).contains(kSchema.at(2)));
    QVERIFY(schemaOf(probe).contains(kSchema.at(4)));
}

void TestSqlite::clearAllResetsKeys()
{
    const QString path = m_dir.filePath(QStringLiteral("clear.dat"));
    ImageDB db(path, ImageDB::kDefaultSaveInterval, QStringLiteral("clear"));
    for (int i = 0; i < 3; ++i) {
        const int user = db.updateUser(QStringLiteral("10000000%1").arg(i, 2, 10, QLatin1Char('0')),
                                       QStringLiteral("u"));
        RemoteAlbum album = testing::makeAlbum(testing::albumUrl(i));
        QVERIFY(db.updateAlbum(user, album));
        RemoteImage image = testing::makeImage(testing::imageUrl(i, 1));
        QVERIFY(db.updateImage(album.key, image));
    }
    db.clearAll();
    QCOMPARE(db.getPageCount(10), 1);
    QCOMPARE(db.getPage(0, 10).size(), 0);

    const int user = db.updateUser(QStringLiteral("2000000000"), QStringLiteral("new"));
    QCOMPARE(user, 1);
    RemoteAlbum album = testing::makeAlbum(testing::albumUrl(1));
    QVERIFY(db.updateAlbum(user, album));
    QCOMPARE(album.key, 1);
    RemoteImage image = testing::makeImage(testing::imageUrl(1, 1));
    QVERIFY(db.updateImage(album.key, image));
    QCOMPARE(image.key, 1);
    QCOMPARE(image.index_in_album, 1);
}

void TestSqlite::workingFolderWithQuote()
{
    const QString folder = m_dir.filePath(QStringLiteral("it's a \"folder\""));
    QVERIFY(QDir().mkpath(folder));
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder));
    {
        ImageDB db;
        QCOMPARE(db.databaseFile(), folder + QStringLiteral("/runtime.dat"));
        QCOMPARE(db.updateUser(QStringLiteral("1000000001"), QStringLiteral("quote")), 1);
    }
    QDir::setCurrent(previous);
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/runtime.dat")));
    QVERIFY(!CaptureAppender::shared()->contains(QStringLiteral("ATTACH")));
    QVERIFY(!CaptureAppender::shared()->contains(QStringLiteral("DETACH")));
}

PAVONA_TEST_MAIN(TestSqlite)
#include "tst_sqlite.moc"
