#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>

#include "DemoSite.h"
#include "Download/AlbumControl.h"
#include "cli/GetSandbox.h"
#include "cli/ManifestCheck.h"
#include "common/TestEnvironment.h"

namespace {

const QString kAll = QStringLiteral("5000000001");
const QString kChoose = QStringLiteral("5000000002");
const QString kNaming = QStringLiteral("5000000003");
const QString kBroken = QStringLiteral("5000000004");
const QString kSaved = QStringLiteral("5000000005");
const QString kInvisible = QStringLiteral("5000000006");
const QString kLarge = QStringLiteral("5000000007");
const QString kGrown = QStringLiteral("5000000008");
const QString kGrownAtTheEnd = QStringLiteral("5000000009");
const QString kBrokenPage = QStringLiteral("5000000010");
const QString kRenamed = QStringLiteral("5000000011");
const QString kRated = QStringLiteral("5000000012");
// 3 MiB in 12 images, fetched under a limit of 1 MiB a second.
constexpr int kRatedImages = 12;
constexpr qint64 kRatedImageBytes = 256 * 1024;
constexpr qint64 kRate = 1024 * 1024;

// Characters that change how a line reads without showing themselves.
bool hasInvisibleFormat(const QString &text)
{
    for (const uint c : text.toUcs4()) {
        if ((c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) ||
            (c >= 0x2066 && c <= 0x2069) || c == 0xfeff || c == 0x061c)
            return true;
    }
    return false;
}

QString summary(int albums, int downloaded, int failed, int skipped, const QString &folder,
                int unchanged = 0)
{
    return QStringLiteral("albums: %1\nimages downloaded: %2\nimages failed: %3\n"
                          "images removed on the server (notice saved): 0\n"
                          "images skipped (downloaded before): %4\npages failed: 0\n"
                          "albums failed: 0\nalbums unchanged (not read again): %5\n"
                          "folder: %6\n")
        .arg(albums)
        .arg(downloaded)
        .arg(failed)
        .arg(skipped)
        .arg(unchanged)
        .arg(folder);
}

// Requests for album pages (not the album list) among those the site recorded.
int albumPageRequests(const QList<RecordedRequest> &requests)
{
    int pages = 0;
    for (const RecordedRequest &request : requests) {
        if (request.target.contains("/albums/"))
            ++pages;
    }
    return pages;
}

} // namespace

class TestGetDownload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void allThenNothingNew();
    void grownAlbumFetchesOnlyTheNew();
    void albumGrownAtItsEndIsReadToItsEnd();
    void failedPageIsNamedAndReadAgain();
    void chosenAlbums_data();
    void chosenAlbums();
    void namingOptionsApplyToTheRun();
    void failedImagesExitOne();
    void savedFolderIsUsed();
    void linesShowWhatTheyHold();
    void largeImagesFail();
    void fileSizeLimitFailsTheImageNotTheRun();
    void userFolderOutlivesANewNickname();
    void limitRateHoldsTheRun();

private:
    QStringList withSite(const QStringList &arguments) const;
    QString albumFolder(const QString &root, const QString &userId, int album) const;

    DemoSite m_site;
    QJsonDocument m_manifest;
};

void TestGetDownload::initTestCase()
{
    QVERIFY2(QFileInfo(testing::getProgram()).isExecutable(), qPrintable(testing::getProgram()));
    QVERIFY(m_site.listen());
    DemoUser all = testing::demoUser(kAll, QStringLiteral("全部"), {35, 1, 4});
    all.albums[1].question = true;
    DemoUser choose = testing::demoUser(kChoose, QStringLiteral("挑选"), {3, 2, 2});
    choose.albums[1].title = QStringLiteral("第二本");
    SiteModel model;
    DemoUser invisible =
        testing::demoUser(kInvisible, QStringLiteral("假\u202egpj.exe\u200b"), {2});
    invisible.albums[0].title = QStringLiteral("相\u2066册\u2069\u200f");
    DemoUser large = testing::demoUser(kLarge, QStringLiteral("大"), {3});
    large.albums[0].images[1].byteSize = 2500000;
    model.users = {
        all,
        choose,
        testing::demoUser(kNaming, QStringLiteral("命名"), {3}),
        testing::demoUser(kBroken, QStringLiteral("坏"), {4}),
        testing::demoUser(kSaved, QStringLiteral("保存"), {2}),
        invisible,
        large,
        testing::demoUser(kGrown, QStringLiteral("长大"), {35}),
        testing::demoUser(kGrownAtTheEnd, QStringLiteral("后长"), {35}),
        testing::demoUser(kBrokenPage, QStringLiteral("断页"), {40, 2}),
        testing::demoUser(kRenamed, QStringLiteral("晨光摄影"), {3}),
        testing::demoUser(kRated, QStringLiteral("限速"), {kRatedImages}, kRatedImageBytes)};
    m_site.setSite(model);
    m_manifest = m_site.manifest();
}

QStringList TestGetDownload::withSite(const QStringList &arguments) const
{
    // The delays before a further page and between attempts at an image are not what these
    // runs are about.
    return QStringList({QStringLiteral("--photo-root"), m_site.baseUrl(),
                        QStringLiteral("--page-start-delay-ms"), QStringLiteral("100"),
                        QStringLiteral("--retry-delay-ms"), QStringLiteral("50")}) +
           arguments;
}

QString TestGetDownload::albumFolder(const QString &root, const QString &userId, int album) const
{
    for (const DemoUser &user : m_site.site().users) {
        if (user.id == userId)
            return AlbumControl::albumSavePath(root + QLatin1Char('/'), user.nickname,
                                               user.albums.at(album - 1).title);
    }
    return {};
}

void TestGetDownload::allThenNothingNew()
{
    testing::GetSandbox sandbox;
    m_site.clearRequests();
    testing::GetResult result = sandbox.run(withSite({QStringLiteral("--all"), kAll}));
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, 0);
    const QString userFolder = sandbox.saveRoot() + QStringLiteral("/全部");
    QCOMPARE(result.out, summary(3, 39, 0, 0, userFolder));
    QVERIFY(result.err.contains(QStringLiteral("asks a question")));

    for (int album : {1, 3}) {
        QCOMPARE(testing::finalFileHashes(albumFolder(sandbox.saveRoot(), kAll, album)),
                 testing::manifestHashes(testing::manifestAlbum(m_manifest, kAll, album)));
    }
    QVERIFY(!QFileInfo::exists(albumFolder(sandbox.saveRoot(), kAll, 2)));
    QCOMPARE(testing::partialFiles(sandbox.home()), QStringList());

    // A second run finds both albums complete by their stated counts and reads neither.
    m_site.clearRequests();
    result = sandbox.run(withSite({QStringLiteral("--all"), kAll}));
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, summary(3, 0, 0, 39, userFolder, 2));
    QCOMPARE(result.err.count(QStringLiteral("holds nothing new; not read again")), 2);
    QCOMPARE(albumPageRequests(m_site.requests()), 0);
    for (const RecordedRequest &request : m_site.requests())
        QVERIFY2(!request.target.contains("/large/"), request.target.constData());

    // A full walk reads their pages again, and still fetches no image.
    m_site.clearRequests();
    result = sandbox.run(withSite({QStringLiteral("--all"), QStringLiteral("--full-walk"), kAll}));
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, summary(3, 0, 0, 39, userFolder));
    QCOMPARE(albumPageRequests(m_site.requests()), 3);
    for (const RecordedRequest &request : m_site.requests())
        QVERIFY2(!request.target.contains("/large/"), request.target.constData());
}

void TestGetDownload::grownAlbumFetchesOnlyTheNew()
{
    testing::GetSandbox sandbox;
    testing::GetResult result = sandbox.run(withSite({QStringLiteral("--all"), kGrown}));
    QCOMPARE(result.exitCode, 0);
    const QString userFolder = sandbox.saveRoot() + QStringLiteral("/长大");
    QCOMPARE(result.out, summary(1, 35, 0, 0, userFolder));

    // Three new images, shown first as the service shows the newest: the stated count grows,
    // so the album is read again and only those three are fetched.
    const SiteModel before = m_site.site();
    SiteModel grown = before;
    for (DemoUser &user : grown.users) {
        if (user.id != kGrown)
            continue;
        for (int i = 1; i <= 3; ++i) {
            DemoImage image;
            image.file = QStringLiteral("%1_new_%2.jpg").arg(kGrown).arg(i);
            image.caption = QStringLiteral("新%1").arg(i);
            user.albums[0].images.prepend(image);
        }
    }
    m_site.setSite(grown);
    const QJsonObject expected = testing::manifestAlbum(m_site.manifest(), kGrown, 1);
    m_site.clearRequests();
    result = sandbox.run(withSite({QStringLiteral("--all"), kGrown}));
    m_site.setSite(before);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, summary(1, 3, 0, 35, userFolder));
    // The three are on the first page; the second, which lists only images downloaded before,
    // is read to make sure that nothing new lies further.
    QCOMPARE(albumPageRequests(m_site.requests()), 2);
    QStringList fetched;
    for (const RecordedRequest &request : m_site.requests()) {
        if (request.target.contains("/large/"))
            fetched.append(QString::fromUtf8(request.target));
    }
    fetched.sort();
    QCOMPARE(fetched, QStringList({QStringLiteral("/large/%1_new_1.jpg").arg(kGrown),
                                   QStringLiteral("/large/%1_new_2.jpg").arg(kGrown),
                                   QStringLiteral("/large/%1_new_3.jpg").arg(kGrown)}));
    QCOMPARE(testing::finalFileHashes(albumFolder(sandbox.saveRoot(), kGrown, 1)),
             testing::manifestHashes(expected));
}

void TestGetDownload::albumGrownAtItsEndIsReadToItsEnd()
{
    testing::GetSandbox sandbox;
    testing::GetResult result = sandbox.run(withSite({QStringLiteral("--all"), kGrownAtTheEnd}));
    QCOMPARE(result.exitCode, 0);

    // Three new images after the 35: on page 2, which is read to find them.
    const SiteModel before = m_site.site();
    SiteModel grown = before;
    for (DemoUser &user : grown.users) {
        if (user.id != kGrownAtTheEnd)
            continue;
        for (int i = 1; i <= 3; ++i) {
            DemoImage image;
            image.file = QStringLiteral("%1_new_%2.jpg").arg(kGrownAtTheEnd).arg(i);
            user.albums[0].images.append(image);
        }
    }
    m_site.setSite(grown);
    const QJsonObject expected = testing::manifestAlbum(m_site.manifest(), kGrownAtTheEnd, 1);
    m_site.clearRequests();
    result = sandbox.run(withSite({QStringLiteral("--all"), kGrownAtTheEnd}));
    m_site.setSite(before);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, summary(1, 3, 0, 35, sandbox.saveRoot() + QStringLiteral("/后长")));
    QCOMPARE(albumPageRequests(m_site.requests()), 2);
    QCOMPARE(testing::finalFileHashes(albumFolder(sandbox.saveRoot(), kGrownAtTheEnd, 1)),
             testing::manifestHashes(expected));
}

void TestGetDownload::failedPageIsNamedAndReadAgain()
{
    // Page 2 of album 1 answers once with a page far too large, and so does the only page of
    // album 2.
    const QString path = QStringLiteral("/%1/albums/1").arg(kBrokenPage);
    const QString second = QStringLiteral("/%1/albums/2").arg(kBrokenPage);
    DemoFault tooLarge;
    tooLarge.skip = 1;
    tooLarge.times = 1;
    tooLarge.bodyBytes = 3 * 1024 * 1024;
    m_site.setFault(path, tooLarge);
    tooLarge.skip = 0;
    m_site.setFault(second, tooLarge);
    testing::GetSandbox sandbox;
    testing::GetResult result = sandbox.run(withSite({QStringLiteral("--all"), kBrokenPage}));
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.out.contains(QStringLiteral("images downloaded: 30\n")) &&
                 result.out.contains(QStringLiteral("pages failed: 1\n")) &&
                 result.out.contains(QStringLiteral("albums failed: 1\n")),
             qPrintable(result.out));
    QVERIFY2(result.err.contains(QStringLiteral("pavona-weibo-get: page 2 of album 1 (相册1) "
                                                "failed: Page given up: Answer cut off past "
                                                "2097152 bytes (too large)")),
             qPrintable(result.err));
    QVERIFY2(result.err.contains(QStringLiteral("pavona-weibo-get: album 2 (相册2) given up: Page "
                                                "given up: Answer cut off past 2097152 bytes "
                                                "(too large)")),
             qPrintable(result.err));

    // The next run reads album 1 again for the page it missed, and album 2.
    m_site.clearFault(path);
    m_site.clearFault(second);
    result = sandbox.run(withSite({QStringLiteral("--all"), kBrokenPage}));
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, summary(2, 12, 0, 30, sandbox.saveRoot() + QStringLiteral("/断页")));
    for (int album = 1; album <= 2; ++album) {
        QCOMPARE(testing::finalFileHashes(albumFolder(sandbox.saveRoot(), kBrokenPage, album)),
                 testing::manifestHashes(testing::manifestAlbum(m_manifest, kBrokenPage, album)));
    }
}

void TestGetDownload::chosenAlbums_data()
{
    QTest::addColumn<QStringList>("choice");
    QTest::addColumn<QVector<int>>("albums");

    QTest::newRow("by number") << QStringList{QStringLiteral("--album"), QStringLiteral("3")}
                               << QVector<int>{3};
    QTest::newRow("by title") << QStringList{QStringLiteral("--album"), QStringLiteral("第二本")}
                              << QVector<int>{2};
    QTest::newRow("both, each once")
        << QStringList{QStringLiteral("--album"), QStringLiteral("第二本"),
                       QStringLiteral("--album"), QStringLiteral("1"),
                       QStringLiteral("--album"), QStringLiteral("2")}
        << QVector<int>{1, 2};
}

void TestGetDownload::chosenAlbums()
{
    QFETCH(QStringList, choice);
    QFETCH(QVector<int>, albums);

    testing::GetSandbox sandbox;
    const testing::GetResult result = sandbox.run(withSite(choice + QStringList{kChoose}));
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.startsWith(QStringLiteral("albums: %1\n").arg(albums.size())),
             qPrintable(result.out));
    for (int album = 1; album <= 3; ++album) {
        const QString folder = albumFolder(sandbox.saveRoot(), kChoose, album);
        if (albums.contains(album)) {
            QCOMPARE(testing::finalFileHashes(folder),
                     testing::manifestHashes(testing::manifestAlbum(m_manifest, kChoose, album)));
        } else {
            QVERIFY2(!QFileInfo::exists(folder), qPrintable(folder));
        }
    }
}

void TestGetDownload::namingOptionsApplyToTheRun()
{
    testing::GetSandbox sandbox;
    const QString elsewhere = sandbox.path(QStringLiteral("elsewhere/deeper"));
    const testing::GetResult result =
        sandbox.run(withSite({QStringLiteral("--all"), QStringLiteral("--save-dir"), elsewhere,
                              QStringLiteral("--no-prefix"), QStringLiteral("--name-type"),
                              QStringLiteral("original"), kNaming}));
    QCOMPARE(result.exitCode, 0);
    QVERIFY(
        result.out.endsWith(QStringLiteral("folder: ") + elsewhere + QStringLiteral("/命名\n")));

    // Named after the files themselves, without numbers.
    QStringList expected;
    const QJsonObject album = testing::manifestAlbum(m_manifest, kNaming, 1);
    for (const QJsonValue &image : album.value(QStringLiteral("images")).toArray())
        expected.append(image.toObject().value(QStringLiteral("file")).toString());
    expected.sort();
    const QString folder = albumFolder(elsewhere, kNaming, 1);
    QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), expected);
    QCOMPARE(testing::finalFileHashes(folder), testing::manifestHashes(album));
    QVERIFY(!QFileInfo::exists(sandbox.saveRoot() + QStringLiteral("/命名")));

    // The next run without options is back to the settings.
    QSettings settings(sandbox.work() + QStringLiteral("/config.ini"), QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("NAME_PREFIX")).toInt(), 1);
    QCOMPARE(settings.value(QStringLiteral("NAME_TYPE")).toInt(), 1);
    QCOMPARE(settings.value(QStringLiteral("SAVE_DIR")).toString(),
             sandbox.saveRoot() + QLatin1Char('/'));
}

void TestGetDownload::failedImagesExitOne()
{
    const QJsonObject album = testing::manifestAlbum(m_manifest, kBroken, 1);
    const QString broken = testing::largePaths(album).at(1);
    DemoFault missing;
    missing.status = 404;
    m_site.setFault(broken, missing);

    testing::GetSandbox sandbox;
    const testing::GetResult result = sandbox.run(withSite(
        {QStringLiteral("--all"), QStringLiteral("--retry-times"), QStringLiteral("3"), kBroken}));
    m_site.clearFault(broken);
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.out, summary(1, 3, 1, 0, sandbox.saveRoot() + QStringLiteral("/坏")));
    QCOMPARE(testing::finalFileHashes(albumFolder(sandbox.saveRoot(), kBroken, 1)).size(), 3);

    // The failed image is fetched again next time, and only that one.
    m_site.clearRequests();
    const testing::GetResult again = sandbox.run(withSite({QStringLiteral("--all"), kBroken}));
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(again.out, summary(1, 1, 0, 3, sandbox.saveRoot() + QStringLiteral("/坏")));
    QCOMPARE(testing::finalFileHashes(albumFolder(sandbox.saveRoot(), kBroken, 1)),
             testing::manifestHashes(album));
}

void TestGetDownload::savedFolderIsUsed()
{
    testing::GetSandbox sandbox;
    const QString mine = sandbox.path(QStringLiteral("mine"));
    QVERIFY(QDir().mkpath(mine));
    {
        QSettings settings(sandbox.work() + QStringLiteral("/config.ini"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("SAVE_DIR"), QString(mine + QLatin1Char('/')));
    }

    const testing::GetResult result = sandbox.run(withSite({QStringLiteral("--all"), kSaved}));
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.endsWith(QStringLiteral("folder: ") + mine + QStringLiteral("/保存\n")),
             qPrintable(result.out));
    QCOMPARE(testing::finalFileHashes(albumFolder(mine, kSaved, 1)),
             testing::manifestHashes(testing::manifestAlbum(m_manifest, kSaved, 1)));
    QVERIFY(!QFileInfo::exists(sandbox.saveRoot() + QStringLiteral("/保存")));
}

void TestGetDownload::linesShowWhatTheyHold()
{
    testing::GetSandbox sandbox;
    const testing::GetResult result = sandbox.run(withSite({QStringLiteral("--all"), kInvisible}));
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(!hasInvisibleFormat(result.out), qPrintable(result.out));
    QVERIFY2(!hasInvisibleFormat(result.err), qPrintable(result.err));
    // "假\u202egpj.exe" would read as "假exe.jpg".
    QVERIFY2(result.out.contains(QStringLiteral("/假gpj.exe\n")), qPrintable(result.out));
}

void TestGetDownload::largeImagesFail()
{
    testing::GetSandbox sandbox;
    const testing::GetResult result =
        sandbox.run(withSite({QStringLiteral("--all"), QStringLiteral("--max-image-size"),
                              QStringLiteral("1"), kLarge}));
    const QJsonObject album = testing::manifestAlbum(m_manifest, kLarge, 1);
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.out.contains(QStringLiteral("images failed: 1\n")), qPrintable(result.out));
    QStringList small = testing::manifestHashes(album);
    small.removeOne(album.value(QStringLiteral("images"))
                        .toArray()
                        .at(1)
                        .toObject()
                        .value(QStringLiteral("sha256"))
                        .toString());
    QCOMPARE(testing::finalFileHashes(albumFolder(sandbox.saveRoot(), kLarge, 1)), small);
}

void TestGetDownload::fileSizeLimitFailsTheImageNotTheRun()
{
    // A limit on the size of a file (ulimit -f, LimitFSIZE= of a unit, a quota) sends SIGXFSZ to
    // a process that writes past it, which would end the run without a word; the image that
    // does not fit fails with the reason instead, and the others are saved.
    if (QStandardPaths::findExecutable(QStringLiteral("prlimit")).isEmpty())
        QSKIP("prlimit (util-linux) is not installed");
    testing::GetSandbox sandbox;
    const testing::GetResult result = sandbox.runUnder(
        {QStringLiteral("prlimit"), QStringLiteral("--fsize=1048576"), QStringLiteral("--")},
        withSite({QStringLiteral("--all"), QStringLiteral("--retry-times"), QStringLiteral("3"),
                  kLarge}));
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.out.contains(QStringLiteral("images failed: 1\n")), qPrintable(result.out));
    QVERIFY2(result.err.contains(QStringLiteral("File too large")), qPrintable(result.err));
    const QJsonObject album = testing::manifestAlbum(m_manifest, kLarge, 1);
    QStringList small = testing::manifestHashes(album);
    small.removeOne(album.value(QStringLiteral("images"))
                        .toArray()
                        .at(1)
                        .toObject()
                        .value(QStringLiteral("sha256"))
                        .toString());
    QCOMPARE(testing::finalFileHashes(albumFolder(sandbox.saveRoot(), kLarge, 1)), small);
    QCOMPARE(testing::partialFiles(sandbox.saveRoot()), QStringList());
}

void TestGetDownload::userFolderOutlivesANewNickname()
{
    testing::GetSandbox sandbox;
    const QString root = sandbox.saveRoot();
    QCOMPARE(sandbox.run(withSite({QStringLiteral("--all"), kRenamed})).exitCode, 0);
    const QString folder = root + QStringLiteral("/晨光摄影");
    const QString album = folder + QStringLiteral("/相册1");
    QCOMPARE(testing::finalFileHashes(album).size(), 3);

    // The user takes a new nickname and adds two images, one of which the service already
    // answers with its notice: both, and the summary, go to the folder that holds the album.
    const SiteModel before = m_site.site();
    SiteModel renamed = before;
    for (DemoUser &user : renamed.users) {
        if (user.id != kRenamed)
            continue;
        user.nickname = QStringLiteral("晨光摄影工作室");
        for (int i = 1; i <= 2; ++i) {
            DemoImage image;
            image.file = QStringLiteral("%1_new_%2.jpg").arg(kRenamed).arg(i);
            image.caption = QStringLiteral("新%1").arg(i);
            if (i == 2)
                image.fault.contentType = QByteArray("text/html");
            user.albums[0].images.prepend(image);
        }
    }
    m_site.setSite(renamed);
    testing::GetResult result = sandbox.run(withSite({QStringLiteral("--all"), kRenamed}));
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.contains(QStringLiteral("images downloaded: 1\n")) &&
                 result.out.contains(QStringLiteral("images removed on the server (notice "
                                                    "saved): 1\n")) &&
                 result.out.endsWith(QStringLiteral("folder: %1\n").arg(folder)),
             qPrintable(result.out));
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("/晨光摄影工作室")));
    // Four images and the notice.
    QCOMPARE(testing::finalFileHashes(album).size(), 5);
    QCOMPARE(QDir(album).entryList({QStringLiteral("*服务器端已删除*")}, QDir::Files).size(), 1);

    // Renamed on purpose, the folder is followed to its new name.
    const QString mine = root + QStringLiteral("/我的晨光");
    QVERIFY(QDir().rename(folder, mine));
    for (DemoUser &user : renamed.users) {
        if (user.id == kRenamed)
            user.albums[0].images.first().fault = DemoFault();
    }
    m_site.setSite(renamed);
    result = sandbox.run(withSite({QStringLiteral("--all"), kRenamed}));
    m_site.setSite(before);
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.contains(QStringLiteral("images downloaded: 1\n")) &&
                 result.out.endsWith(QStringLiteral("folder: %1\n").arg(mine)),
             qPrintable(result.out));
    QVERIFY(!QFileInfo::exists(folder));
    // The picture has taken its notice's place.
    QCOMPARE(testing::finalFileHashes(mine + QStringLiteral("/相册1")).size(), 5);
    QCOMPARE(QDir(mine + QStringLiteral("/相册1"))
                 .entryList({QStringLiteral("*服务器端已删除*")}, QDir::Files)
                 .size(),
             0);
}

void TestGetDownload::limitRateHoldsTheRun()
{
    // The five workers together, not each of them: 3 MiB at 1 MiB a second take about 3 s
    // from the first image's request to the last image's last byte (without the limit, a
    // fraction of a second). The end is the files' own last write, so that the time the
    // program takes to close after its images does not count.
    testing::GetSandbox sandbox;
    m_site.clearRequests();
    const testing::GetResult result = sandbox.run(withSite(
        {QStringLiteral("--all"), QStringLiteral("--limit-rate"), QStringLiteral("1M"), kRated}));
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, 0);
    const QString folder = albumFolder(sandbox.saveRoot(), kRated, 1);
    QCOMPARE(testing::finalFileHashes(folder),
             testing::manifestHashes(testing::manifestAlbum(m_manifest, kRated, 1)));

    QElapsedTimer clock;
    clock.start();
    // The site's clock is the monotonic one; the files' times are wall-clock times.
    const qint64 wallMinusMonotonic =
        QDateTime::currentMSecsSinceEpoch() - clock.msecsSinceReference();
    qint64 firstImageMs = -1;
    for (const RecordedRequest &request : m_site.requests()) {
        if (request.target.contains("/large/") &&
            (firstImageMs < 0 || request.receivedMs < firstImageMs))
            firstImageMs = request.receivedMs;
    }
    QVERIFY(firstImageMs >= 0);
    qint64 lastWriteMs = -1;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files);
    QCOMPARE(files.size(), kRatedImages);
    for (const QFileInfo &file : files)
        lastWriteMs = std::max(lastWriteMs, file.lastModified().toMSecsSinceEpoch());
    const double seconds = (lastWriteMs - wallMinusMonotonic - firstImageMs) / 1000.0;
    const double rate = double(kRatedImages * kRatedImageBytes) / seconds;
    QVERIFY2(rate >= 0.8 * kRate && rate <= 1.2 * kRate,
             qPrintable(QStringLiteral("%1 bytes a second over %2 s").arg(rate).arg(seconds)));
}

PAVONA_TEST_MAIN(TestGetDownload)
#include "tst_getdownload.moc"
