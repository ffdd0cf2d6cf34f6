#include <QSignalSpy>
#include <QThread>

#include "Common/Records.h"
#include "common/TestEnvironment.h"

namespace {

// Emits every record type from a worker thread, over queued connections.
class RecordSender : public QObject
{
    Q_OBJECT
signals:
    void user(WeiboUser value);
    void userSet(WeiboUserSet value);
    void userVector(WeiboUserVector value);
    void version(VersionFormat value);
    void album(RemoteAlbum value);
    void image(RemoteImage value);
    void pageItem(AlbumPageItem value);
    void page(AlbumPage value);
};

class RecordReceiver : public QObject
{
    Q_OBJECT
public:
    QVariantList received;
    QList<QThread *> threads;
public slots:
    void onUser(WeiboUser v) { keep(QVariant::fromValue(v)); }
    void onUserSet(WeiboUserSet v) { keep(QVariant::fromValue(v)); }
    void onUserVector(WeiboUserVector v) { keep(QVariant::fromValue(v)); }
    void onVersion(VersionFormat v) { keep(QVariant::fromValue(v)); }
    void onAlbum(RemoteAlbum v) { keep(QVariant::fromValue(v)); }
    void onImage(RemoteImage v) { keep(QVariant::fromValue(v)); }
    void onPageItem(AlbumPageItem v) { keep(QVariant::fromValue(v)); }
    void onPage(AlbumPage v) { keep(QVariant::fromValue(v)); }

private:
    void keep(const QVariant &v)
    {
        received.append(v);
        threads.append(QThread::currentThread());
    }
};

} // namespace

class TestRecords : public QObject
{
    Q_OBJECT

private slots:
    void userSetKeepsFirstOfSameId();
    void imagesCompareByUrl();
    void albumCopySharesCoverUntilReplaced();
    void defaults();
    void registeredByName();
    void everyRecordCrossesAQueuedConnection();
};

void TestRecords::userSetKeepsFirstOfSameId()
{
    WeiboUserSet users;
    users.insert({QStringLiteral("1234567890"), QStringLiteral("first")});
    users.insert({QStringLiteral("1234567890"), QStringLiteral("second")});
    users.insert({QStringLiteral("1234567891"), QStringLiteral("other")});
    QCOMPARE(users.size(), 2);
    QCOMPARE(users.find({QStringLiteral("1234567890"), QString()})->nicky, QStringLiteral("first"));
    QCOMPARE(qHash(WeiboUser{"a", "x"}), qHash(WeiboUser{"a", "y"}));
}

void TestRecords::imagesCompareByUrl()
{
    RemoteImage a;
    a.url = QStringLiteral("http://h/large/1.jpg");
    a.abstract = QStringLiteral("one");
    a.directory = QStringLiteral("/a/");
    RemoteImage b = a;
    b.abstract = QStringLiteral("two");
    b.directory = QStringLiteral("/b/");
    b.key = 7;
    QVERIFY(a == b);
    QCOMPARE(qHash(a), qHash(b));
    b.url = QStringLiteral("http://h/large/1.JPG");
    QVERIFY(a != b);
    QCOMPARE(QSet<RemoteImage>({a, b}).size(), 2);
}

void TestRecords::albumCopySharesCoverUntilReplaced()
{
    RemoteAlbum album;
    album.cover = QImage(150, 150, QImage::Format_RGB32);
    album.cover.fill(Qt::red);
    RemoteAlbum copy = album;
    QCOMPARE(copy.cover.constBits(), album.cover.constBits());

    copy.cover = QImage(200, 200, QImage::Format_RGB32);
    copy.cover.fill(Qt::blue);
    QCOMPARE(album.cover.size(), QSize(150, 150));
    QCOMPARE(album.cover.pixelColor(0, 0), QColor(Qt::red));
}

void TestRecords::defaults()
{
    const RemoteAlbum album;
    QCOMPARE(album.key, -1);
    QVERIFY(album.cover.isNull());
    const RemoteImage image;
    QCOMPARE(image.key, -1);
    QCOMPARE(image.index_in_album, 1);
    QVERIFY(image.url.isEmpty() && image.abstract.isEmpty() && image.directory.isEmpty());
}

void TestRecords::registeredByName()
{
    const char *names[] = {"WeiboUser",   "WeiboUserSet", "WeiboUserVector", "VersionFormat",
                           "RemoteAlbum", "RemoteImage",  "AlbumPageItem",   "AlbumPage"};
    for (const char *name : names)
        QVERIFY2(QMetaType::type(name) != QMetaType::UnknownType, name);
}

void TestRecords::everyRecordCrossesAQueuedConnection()
{
    RecordSender sender;
    RecordReceiver receiver;
    // Connected by signature text, as the database service's signals are.
    const QList<QPair<const char *, const char *>> pairs = {
        {SIGNAL(user(WeiboUser)), SLOT(onUser(WeiboUser))},
        {SIGNAL(userSet(WeiboUserSet)), SLOT(onUserSet(WeiboUserSet))},
        {SIGNAL(userVector(WeiboUserVector)), SLOT(onUserVector(WeiboUserVector))},
        {SIGNAL(version(VersionFormat)), SLOT(onVersion(VersionFormat))},
        {SIGNAL(album(RemoteAlbum)), SLOT(onAlbum(RemoteAlbum))},
        {SIGNAL(image(RemoteImage)), SLOT(onImage(RemoteImage))},
        {SIGNAL(pageItem(AlbumPageItem)), SLOT(onPageItem(AlbumPageItem))},
        {SIGNAL(page(AlbumPage)), SLOT(onPage(AlbumPage))}};
    for (const auto &pair : pairs)
        QVERIFY(connect(&sender, pair.first, &receiver, pair.second, Qt::QueuedConnection));

    const WeiboUser user{QStringLiteral("1234567890"), QStringLiteral("昵称")};
    const WeiboUserSet set{user, {QStringLiteral("2"), QStringLiteral("b")}};
    const WeiboUserVector vector{user, {QStringLiteral("3"), QStringLiteral("c")}};
    const VersionFormat version{2, 3, QStringLiteral("tip"), QStringLiteral("http://x/")};
    RemoteAlbum album;
    album.key = 4;
    album.title = QStringLiteral("相册");
    album.count = 37;
    album.album_url = QStringLiteral("http://a/");
    album.cover_url = QStringLiteral("http://c/");
    album.cover = QImage(150, 150, QImage::Format_ARGB32);
    album.cover.fill(Qt::green);
    const RemoteImage image{5, 6, QStringLiteral("/d/"), QStringLiteral("说明"),
                            QStringLiteral("http://i/")};
    const AlbumPageItem item{7,  QStringLiteral("1234567890"),         QStringLiteral("n"), 2,
                             30, QStringLiteral("2026-01-02 03:04:05")};
    const AlbumPage page{item, item};

    QThread worker;
    worker.start();
    QObject emitter;
    emitter.moveToThread(&worker);
    QMetaObject::invokeMethod(&emitter, [&] {
        emit sender.user(user);
        emit sender.userSet(set);
        emit sender.userVector(vector);
        emit sender.version(version);
        emit sender.album(album);
        emit sender.image(image);
        emit sender.pageItem(item);
        emit sender.page(page);
    });
    QTRY_COMPARE(receiver.received.size(), 8);
    worker.quit();
    worker.wait();

    for (QThread *thread : qAsConst(receiver.threads))
        QCOMPARE(thread, QThread::currentThread());
    const QVariantList &r = receiver.received;
    const WeiboUser gotUser = r[0].value<WeiboUser>();
    QCOMPARE(gotUser.id, user.id);
    QCOMPARE(gotUser.nicky, user.nicky);
    QCOMPARE(r[1].value<WeiboUserSet>(), set);
    QCOMPARE(r[2].value<WeiboUserVector>(), vector);
    const auto gotVersion = r[3].value<VersionFormat>();
    QCOMPARE(gotVersion.major, 2);
    QCOMPARE(gotVersion.minor, 3);
    QCOMPARE(gotVersion.tip, version.tip);
    QCOMPARE(gotVersion.url, version.url);
    const auto gotAlbum = r[4].value<RemoteAlbum>();
    QCOMPARE(gotAlbum.key, album.key);
    QCOMPARE(gotAlbum.title, album.title);
    QCOMPARE(gotAlbum.count, album.count);
    QCOMPARE(gotAlbum.album_url, album.album_url);
    QCOMPARE(gotAlbum.cover_url, album.cover_url);
    QCOMPARE(gotAlbum.cover, album.cover);
    const auto gotImage = r[5].value<RemoteImage>();
    QCOMPARE(gotImage.key, 5);
    QCOMPARE(gotImage.index_in_album, 6);
    QCOMPARE(gotImage.directory, image.directory);
    QCOMPARE(gotImage.abstract, image.abstract);
    QCOMPARE(gotImage.url, image.url);
    const auto gotItem = r[6].value<AlbumPageItem>();
    QCOMPARE(gotItem.user_key, 7);
    QCOMPARE(gotItem.id, item.id);
    QCOMPARE(gotItem.nicky, item.nicky);
    QCOMPARE(gotItem.album_count, 2);
    QCOMPARE(gotItem.image_count, 30);
    QCOMPARE(gotItem.last_download, QStringLiteral("2026-01-02 03:04:05"));
    const auto gotPage = r[7].value<AlbumPage>();
    QCOMPARE(gotPage.size(), 2);
    QCOMPARE(gotPage.at(1).image_count, 30);
}

PAVONA_TEST_MAIN(TestRecords)
#include "tst_records.moc"
