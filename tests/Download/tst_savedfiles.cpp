#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QMap>
#include <QSet>
#include <QTest>

#include "Database/SourceTag.h"
#include "DemoSite.h"
#include "Download/AlbumControl.h"
#include "cli/GetSandbox.h"
#include "cli/ManifestCheck.h"
#include "common/TestEnvironment.h"

#include <sys/xattr.h>

// What runs of the command-line program leave in the album folders when the records are gone
// while the files stay, when the album list changes its order, when names clash and when pages
// finish out of order: no file ever holds another image than its own, and numbers follow the
// image's place in the album.
namespace {

const QString kReset = QStringLiteral("5200000001");
const QString kMany = QStringLiteral("5200000002");
const QString kOrder = QStringLiteral("5200000003");
const QString kTwins = QStringLiteral("5200000004");
const QString kClash = QStringLiteral("5200000005");
const QString kUntagged = QStringLiteral("5200000006");

// File name -> SHA-256 of every final file in folder.
using FolderFiles = QMap<QString, QString>;

FolderFiles filesIn(const QString &folder)
{
    FolderFiles files;
    for (const QString &name : QDir(folder).entryList(QDir::Files, QDir::Name))
        files.insert(name, QString::fromLatin1(testing::sha256Of(QDir(folder).filePath(name))));
    return files;
}

QJsonArray manifestImages(const QJsonDocument &manifest, const QString &userId, int albumId)
{
    return testing::manifestAlbum(manifest, userId, albumId)
        .value(QStringLiteral("images"))
        .toArray();
}

QString hashOf(const QJsonValue &image)
{
    return image.toObject().value(QStringLiteral("sha256")).toString();
}

QString extensionOf(const QJsonValue &image)
{
    return image.toObject().value(QStringLiteral("format")).toString() == QLatin1String("png")
               ? QStringLiteral(".png")
               : QStringLiteral(".jpg");
}

DemoImage image(const QString &file, const QString &caption)
{
    DemoImage made;
    made.file = file;
    made.caption = caption;
    made.byteSize = 3000;
    return made;
}

// A working folder whose records are gone: the database and what SQLite keeps beside it.
void deleteRecords(const testing::GetSandbox &sandbox)
{
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(sandbox.work() + QStringLiteral("/runtime.dat") + QLatin1String(suffix));
}

// As an earlier version left a file or a folder: without a tag.
void removeTag(const QString &path)
{
    ::removexattr(QFile::encodeName(path).constData(), SourceTag::attribute());
}

QStringList largeRequests(const DemoSite &site)
{
    QStringList paths;
    for (const RecordedRequest &request : site.requests()) {
        if (request.target.startsWith("/large/"))
            paths.append(QString::fromUtf8(request.target));
    }
    paths.sort();
    return paths;
}

} // namespace

class TestSavedFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void recordsGoneAndAnImageRemoved_data();
    void recordsGoneAndAnImageRemoved();
    void freshRecordsDuplicateNothing();
    void numbersFollowTheWalkWhenPagesFinishOutOfOrder();
    void albumsOfOneTitleKeepTheirFolders_data();
    void albumsOfOneTitleKeepTheirFolders();
    void originalNamesThatClash();
    void untaggedFilesAreKnownByTheirBytes_data();
    void untaggedFilesAreKnownByTheirBytes();

private:
    QStringList withSite(const QStringList &arguments) const
    {
        // The delays before a further page and between attempts at an image are not what these
        // runs are about.
        return QStringList({QStringLiteral("--photo-root"), m_site.baseUrl(),
                            QStringLiteral("--page-start-delay-ms"), QStringLiteral("100"),
                            QStringLiteral("--retry-delay-ms"), QStringLiteral("50")}) +
               arguments;
    }
    QString albumFolder(const QString &root, const QString &userId, const QString &title) const;
    DemoUser &user(SiteModel &model, const QString &id) const;

    DemoSite m_site;
    SiteModel m_model;
};

void TestSavedFiles::initTestCase()
{
    QVERIFY2(QFileInfo(testing::getProgram()).isExecutable(), qPrintable(testing::getProgram()));
    QVERIFY(m_site.listen());

    // Three images of one caption: their names differ in their numbers only.
    DemoUser reset = testing::demoUser(kReset, QStringLiteral("重置"), {3});
    for (DemoImage &each : reset.albums[0].images)
        each.caption = QStringLiteral("同");
    DemoUser twins = testing::demoUser(kTwins, QStringLiteral("双胞"), {4, 3});
    for (DemoAlbum &album : twins.albums)
        album.title = QStringLiteral("同名");
    DemoUser clash;
    clash.id = kClash;
    clash.nickname = QStringLiteral("同文件名");
    DemoAlbum clashing;
    clashing.title = QStringLiteral("撞名");
    for (const char *folder : {"a", "b", "c"}) {
        DemoImage each =
            image(QStringLiteral("%1/pic.png").arg(QLatin1String(folder)), QStringLiteral("图"));
        each.format = ImageFormat::Png;
        clashing.images.append(each);
    }
    clash.albums = {clashing};
    m_model.users = {reset,
                     testing::demoUser(kMany, QStringLiteral("很多"), {70, 40}),
                     testing::demoUser(kOrder, QStringLiteral("顺序"), {130}),
                     twins,
                     clash,
                     testing::demoUser(kUntagged, QStringLiteral("旧文件"), {5})};
    m_site.setSite(m_model);
    // With the file names filled in, so that changed sites keep the others' names.
    m_model = m_site.site();
}

void TestSavedFiles::init()
{
    m_site.setSite(m_model);
    m_site.clearRequests();
}

QString TestSavedFiles::albumFolder(const QString &root, const QString &userId,
                                    const QString &title) const
{
    for (const DemoUser &each : m_model.users) {
        if (each.id == userId)
            return AlbumControl::albumSavePath(root + QLatin1Char('/'), each.nickname, title);
    }
    return {};
}

DemoUser &TestSavedFiles::user(SiteModel &model, const QString &id) const
{
    for (DemoUser &each : model.users) {
        if (each.id == id)
            return each;
    }
    qFatal("no such demo user");
}

void TestSavedFiles::recordsGoneAndAnImageRemoved_data()
{
    QTest::addColumn<bool>("otherWorkingFolder");
    QTest::newRow("records deleted") << false;
    QTest::newRow("another working folder on the same save folder") << true;
}

// Album [f1, f2, f3] is downloaded; then f1 is removed on the service, f4 appears first, and the
// next run has no records of the album: each file keeps its image, f2 and f3 are not fetched
// again, and f4 comes after the highest number used.
void TestSavedFiles::recordsGoneAndAnImageRemoved()
{
    QFETCH(bool, otherWorkingFolder);
    testing::GetSandbox sandbox;
    testing::GetSandbox other;
    const QString saveDir = sandbox.saveRoot();
    const QStringList arguments =
        withSite({QStringLiteral("--all"), QStringLiteral("--save-dir"), saveDir, kReset});
    testing::GetResult result = sandbox.run(arguments);
    QCOMPARE(result.exitCode, 0);
    const QJsonArray before = manifestImages(m_site.manifest(), kReset, 1);
    const QString folder = albumFolder(saveDir, kReset, QStringLiteral("相册1"));
    const FolderFiles first{{QStringLiteral("1. 同.jpg"), hashOf(before[0])},
                            {QStringLiteral("2. 同.jpg"), hashOf(before[1])},
                            {QStringLiteral("3. 同.jpg"), hashOf(before[2])}};
    QCOMPARE(filesIn(folder), first);

    SiteModel changed = m_model;
    QVector<DemoImage> &images = user(changed, kReset).albums[0].images;
    images.removeFirst();
    images.prepend(image(kReset + QStringLiteral("_new.jpg"), QStringLiteral("同")));
    m_site.setSite(changed);
    const QString added = hashOf(manifestImages(m_site.manifest(), kReset, 1)[0]);
    if (!otherWorkingFolder)
        deleteRecords(sandbox);
    m_site.clearRequests();
    result = (otherWorkingFolder ? other : sandbox).run(arguments);
    QCOMPARE(result.exitCode, 0);
    FolderFiles expected = first;
    expected.insert(QStringLiteral("4. 同.jpg"), added);
    QCOMPARE(filesIn(folder), expected);
    QVERIFY2(result.out.contains(QStringLiteral("images downloaded: 1\n")) &&
                 result.out.contains(QStringLiteral("images skipped (downloaded before): 2\n")),
             qPrintable(result.out));
    QCOMPARE(largeRequests(m_site), QStringList{QStringLiteral("/large/%1_new.jpg").arg(kReset)});
}

// Records made afresh meet an unchanged site whose pages now finish in another order: nothing is
// fetched or saved again under another number.
void TestSavedFiles::freshRecordsDuplicateNothing()
{
    testing::GetSandbox sandbox;
    testing::GetResult result = sandbox.run(withSite({QStringLiteral("--all"), kMany}));
    QCOMPARE(result.exitCode, 0);
    const QString first = albumFolder(sandbox.saveRoot(), kMany, QStringLiteral("相册1"));
    const QString second = albumFolder(sandbox.saveRoot(), kMany, QStringLiteral("相册2"));
    const FolderFiles firstFiles = filesIn(first);
    const FolderFiles secondFiles = filesIn(second);
    QCOMPARE(firstFiles.size(), 70);
    QCOMPARE(secondFiles.size(), 40);

    SiteModel slow = m_model;
    user(slow, kMany).albums[0].pageDelays = {{2, 2500}};
    m_site.setSite(slow);
    deleteRecords(sandbox);
    m_site.clearRequests();
    result = sandbox.run(withSite({QStringLiteral("--all"), kMany}));
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(filesIn(first), firstFiles);
    QCOMPARE(filesIn(second), secondFiles);
    QVERIFY2(result.out.contains(QStringLiteral("images downloaded: 0\n")) &&
                 result.out.contains(QStringLiteral("images skipped (downloaded before): 110\n")),
             qPrintable(result.out));
    QCOMPARE(largeRequests(m_site), QStringList());
}

// Page 2 of five draws its photos seconds after pages 3 to 5: image N of the album, captioned
// 图N, is still "N. 图N".
void TestSavedFiles::numbersFollowTheWalkWhenPagesFinishOutOfOrder()
{
    SiteModel slow = m_model;
    user(slow, kOrder).albums[0].pageDelays = {{2, 2500}};
    m_site.setSite(slow);
    testing::GetSandbox sandbox;
    const testing::GetResult result = sandbox.run(withSite({QStringLiteral("--all"), kOrder}));
    QCOMPARE(result.exitCode, 0);
    FolderFiles expected;
    const QJsonArray images = manifestImages(m_site.manifest(), kOrder, 1);
    for (int i = 0; i < images.size(); ++i)
        expected.insert(QStringLiteral("%1. 图%1").arg(i + 1) + extensionOf(images[i]),
                        hashOf(images[i]));
    QCOMPARE(expected.size(), 130);
    QCOMPARE(filesIn(albumFolder(sandbox.saveRoot(), kOrder, QStringLiteral("相册1"))), expected);
}

void TestSavedFiles::albumsOfOneTitleKeepTheirFolders_data()
{
    QTest::addColumn<bool>("recordsDeleted");
    QTest::newRow("records kept") << false;
    QTest::newRow("records deleted") << true;
}

// Two albums titled 同名 get 同名 and 同名 (2); the album list then shows them the other way
// round: each folder keeps its own album's images, and nothing is fetched again.
void TestSavedFiles::albumsOfOneTitleKeepTheirFolders()
{
    QFETCH(bool, recordsDeleted);
    testing::GetSandbox sandbox;
    testing::GetResult result = sandbox.run(withSite({QStringLiteral("--all"), kTwins}));
    QCOMPARE(result.exitCode, 0);
    const QString plain = albumFolder(sandbox.saveRoot(), kTwins, QStringLiteral("同名"));
    const QString suffixed = plain + QStringLiteral(" (2)");
    const QJsonDocument manifest = m_site.manifest();
    const QStringList firstHashes =
        testing::manifestHashes(testing::manifestAlbum(manifest, kTwins, 1));
    const QStringList secondHashes =
        testing::manifestHashes(testing::manifestAlbum(manifest, kTwins, 2));
    QCOMPARE(testing::finalFileHashes(plain), firstHashes);
    QCOMPARE(testing::finalFileHashes(suffixed), secondHashes);

    SiteModel swapped = m_model;
    QVector<DemoAlbum> &albums = user(swapped, kTwins).albums;
    std::swap(albums[0], albums[1]);
    m_site.setSite(swapped);
    if (recordsDeleted)
        deleteRecords(sandbox);
    m_site.clearRequests();
    result =
        sandbox.run(withSite({QStringLiteral("--all"), QStringLiteral("--full-walk"), kTwins}));
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(testing::finalFileHashes(plain), firstHashes);
    QCOMPARE(testing::finalFileHashes(suffixed), secondHashes);
    QVERIFY2(result.out.contains(QStringLiteral("images downloaded: 0\n")), qPrintable(result.out));
    QCOMPARE(QDir(QFileInfo(plain).path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 2);
    QCOMPARE(largeRequests(m_site), QStringList());
}

// Named after the files themselves without numbers, a/pic.png, b/pic.png and c/pic.png are three
// files; a later run without records knows each of them for its image's.
void TestSavedFiles::originalNamesThatClash()
{
    testing::GetSandbox sandbox;
    const QStringList arguments =
        withSite({QStringLiteral("--all"), QStringLiteral("--no-prefix"),
                  QStringLiteral("--name-type"), QStringLiteral("original"), kClash});
    testing::GetResult result = sandbox.run(arguments);
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.contains(QStringLiteral("images downloaded: 3\n")), qPrintable(result.out));
    const QString folder = albumFolder(sandbox.saveRoot(), kClash, QStringLiteral("撞名"));
    const FolderFiles files = filesIn(folder);
    QCOMPARE(files.keys(), (QStringList{QStringLiteral("pic(2).png"), QStringLiteral("pic(3).png"),
                                        QStringLiteral("pic.png")}));
    const QStringList hashes =
        testing::manifestHashes(testing::manifestAlbum(m_site.manifest(), kClash, 1));
    QCOMPARE(QSet<QString>(hashes.begin(), hashes.end()).size(), 3);
    QCOMPARE(testing::finalFileHashes(folder), hashes);

    deleteRecords(sandbox);
    m_site.clearRequests();
    result = sandbox.run(arguments);
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.contains(QStringLiteral("images skipped (downloaded before): 3\n")),
             qPrintable(result.out));
    QCOMPARE(filesIn(folder), files);
    QCOMPARE(largeRequests(m_site), QStringList());
}

void TestSavedFiles::untaggedFilesAreKnownByTheirBytes_data()
{
    // How the three files from before are named: %1 is the image's number, %2 its own file
    // name without extension.
    QTest::addColumn<QString>("oldName");
    QTest::newRow("named as the images are") << QStringLiteral("%1. 图%1.jpg");
    QTest::newRow("named after their own file names") << QStringLiteral("%1. %2.jpg");
    QTest::newRow("renamed by hand") << QStringLiteral("旧照片 %1.jpg");
}

// The album folder holds images 1 to 3 of five, saved before files were tagged, and the records
// are gone: the three are known by their bytes and kept where they are, and images 4 and 5 get
// numbers 4 and 5, as if the album had been downloaded in one go.
void TestSavedFiles::untaggedFilesAreKnownByTheirBytes()
{
    QFETCH(QString, oldName);
    testing::GetSandbox sandbox;
    const QStringList arguments = withSite({QStringLiteral("--all"), kUntagged});
    QCOMPARE(sandbox.run(arguments).exitCode, 0);
    const QJsonArray images = manifestImages(m_site.manifest(), kUntagged, 1);
    const QString folder = albumFolder(sandbox.saveRoot(), kUntagged, QStringLiteral("相册1"));
    QCOMPARE(filesIn(folder).size(), 5);

    FolderFiles expected;
    for (int n = 1; n <= 5; ++n) {
        const QString saved = QDir(folder).filePath(QStringLiteral("%1. 图%1.jpg").arg(n));
        if (n > 3) {
            QVERIFY(QFile::remove(saved));
            expected.insert(QFileInfo(saved).fileName(), hashOf(images[n - 1]));
            continue;
        }
        const QString own =
            QFileInfo(images[n - 1].toObject().value(QStringLiteral("file")).toString())
                .completeBaseName();
        const QString name = oldName.arg(n).arg(own);
        const QString path = QDir(folder).filePath(name);
        QVERIFY(path == saved || QFile::rename(saved, path));
        removeTag(path);
        expected.insert(name, hashOf(images[n - 1]));
    }
    removeTag(folder);
    deleteRecords(sandbox);

    const testing::GetResult result = sandbox.run(arguments);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(filesIn(folder), expected);
    // Each is tagged now: records gone once more, nothing is fetched.
    deleteRecords(sandbox);
    m_site.clearRequests();
    const testing::GetResult again = sandbox.run(arguments);
    QCOMPARE(again.exitCode, 0);
    QVERIFY2(again.out.contains(QStringLiteral("images skipped (downloaded before): 5\n")),
             qPrintable(again.out));
    QCOMPARE(largeRequests(m_site), QStringList());
    QCOMPARE(filesIn(folder), expected);
}

PAVONA_TEST_MAIN(TestSavedFiles)
#include "tst_savedfiles.moc"
