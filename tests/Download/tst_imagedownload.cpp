#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include "Common/Config.h"
#include "Database/ImageDB.h"
#include "DemoSite.h"
#include "Download/ImageDownload.h"
#include "common/CaptureAppender.h"
#include "common/TestEnvironment.h"

namespace {

// Short watchdog ticks and retry pauses; the limits themselves are the smallest
// settings: WAIT_TIME 5 ticks, RETRY_TIMES 3.
constexpr int kTick = 40;
constexpr int kRetryPause = 60;
constexpr qint64 kImageBytes = 60 * 1024;

struct FaultRow
{
    DemoFault fault;
};

FaultRow fault(std::function<void(DemoFault &)> edit)
{
    FaultRow row;
    edit(row.fault);
    return row;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QStringList partialFiles(const QString &dir)
{
    return QDir(dir).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
}

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

} // namespace

Q_DECLARE_METATYPE(FaultRow)

class TestImageDownload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void naming_data();
    void naming();
    void longNamesFitTheFileSystem_data();
    void longNamesFitTheFileSystem();
    void removedRecordName();

    void faults_data();
    void faults();
    void resumedAnswerNotContinuing_data();
    void resumedAnswerNotContinuing();
    void earlierAnswersNeverReplayed();
    void redirectIsFollowed();
    void staleAndExistingFiles();
    void folderCannotBeMade();
    void finalNameCannotBeWritten();
    void stop();

private:
    RemoteImage imageFor(const QString &file, const QString &caption, int index = 1) const;
    // Runs one image on this thread; false when no finished signal came.
    bool run(ImageDownload &download, const RemoteImage &image, bool *result,
             int timeoutMs = 15000);
    void setUpSite();

    DemoSite m_site;
    QTemporaryDir m_saveRoot;
    QString m_dir;
    int m_albumNumber = 0;
    testing::CaptureAppender *m_log = nullptr;
};

void TestImageDownload::initTestCase()
{
    qRegisterMetaType<FaultRow>();
    m_log = testing::CaptureAppender::install();
    QVERIFY(m_saveRoot.isValid());
    QVERIFY(m_site.listen());
    setUpSite();
    Config *config = Config::instance();
    config->setWaitTime(5);
    config->setRetryTimes(3);
    QCOMPARE(config->waitTime(), 5);
    QCOMPARE(config->retryTimes(), 3);
    QVERIFY(ImageDB::instance());
}

void TestImageDownload::setUpSite()
{
    SiteModel model;
    DemoUser user;
    user.id = QStringLiteral("1234567890");
    user.nickname = QStringLiteral("tester");
    DemoAlbum album;
    album.title = QStringLiteral("album");
    for (const char *name : {"a.jpg", "b.jpg", "c.jpg"}) {
        DemoImage image;
        image.file = QString::fromLatin1(name);
        image.byteSize = kImageBytes;
        album.images.append(image);
    }
    user.albums.append(album);
    model.users.append(user);
    m_site.setSite(model);
}

void TestImageDownload::init()
{
    // Every test gets an album folder of its own, not yet created.
    m_dir = m_saveRoot.filePath(QStringLiteral("album%1").arg(++m_albumNumber));
    m_site.clearRequests();
    for (const char *name : {"a.jpg", "b.jpg", "c.jpg"})
        m_site.clearFault(QStringLiteral("/large/") + QLatin1String(name));
    m_log->clear();
    Config::instance()->setNamePrefix(false);
    Config::instance()->setNameType(1);
}

void TestImageDownload::cleanup()
{
    m_log->dumpIfFailed();
}

RemoteImage TestImageDownload::imageFor(const QString &file, const QString &caption,
                                        int index) const
{
    RemoteImage image;
    image.index_in_album = index;
    image.directory = m_dir;
    image.abstract = caption;
    // The site ignores the query; it makes each test's image a record of its own.
    image.url = m_site.largeUrl(file) + QStringLiteral("?t=%1").arg(m_albumNumber);
    return image;
}

bool TestImageDownload::run(ImageDownload &download, const RemoteImage &image, bool *result,
                            int timeoutMs)
{
    download.setWatchdogInterval(kTick);
    download.setRetryDelay(kRetryPause);
    QSignalSpy finished(&download, &ImageDownload::finished);
    download.setImage(image);
    download.startDownload();
    if (finished.isEmpty() && !finished.wait(timeoutMs))
        return false;
    // A second signal for the same image would be a fault; give it a chance to show.
    QTest::qWait(2 * kRetryPause);
    if (finished.size() != 1)
        return false;
    *result = finished.first().at(1).toBool();
    return finished.first().at(0).toInt() == download.threadIndex();
}

void TestImageDownload::naming_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("urlFile");
    QTest::addColumn<bool>("prefix");
    QTest::addColumn<int>("nameType");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("expected");

    const QStringList none;
    QTest::newRow("caption loses forbidden characters")
        << "a:b"
        << "x.jpg" << false << 1 << none << "ab.jpg";
    QTest::newRow("taken name gets (2)")
        << "a:b"
        << "x.jpg" << false << 1 << QStringList{"ab.jpg"} << "ab(2).jpg";
    QTest::newRow("then (3)") << "a:b"
                              << "x.jpg" << false << 1 << QStringList{"ab.jpg", "ab(2).jpg"}
                              << "ab(3).jpg";
    QTest::newRow("prefix replaces an existing file")
        << "ab"
        << "x.jpg" << true << 1 << QStringList{"7. ab.jpg"} << "7. ab.jpg";
    QTest::newRow("URL name up to its first dot")
        << "ignored"
        << "pic.tar.gif" << false << 0 << QStringList{"pic.gif"} << "pic.gif";
    QTest::newRow("no dot in the URL: name ends in a dot")
        << ""
        << "abcdef" << false << 0 << none << "abcdef.";
    QTest::newRow("empty caption") << ""
                                   << "x.jpg" << false << 1 << none << "未命名.jpg";
    QTest::newRow("empty caption with prefix") << ""
                                               << "x.jpg" << true << 1 << none << "7. 未命名.jpg";
    QTest::newRow("caption of forbidden characters only")
        << "?*<>|"
        << "x.jpg" << false << 1 << none << "未命名.jpg";
    QTest::newRow("parent references") << "../../x"
                                       << "x.jpg" << false << 1 << none << "....x.jpg";
    QTest::newRow("slash") << "a/b"
                           << "x.jpg" << false << 1 << none << "ab.jpg";
    QTest::newRow("backslash") << "a\\b"
                               << "x.jpg" << false << 1 << none << "a_b.jpg";
    QTest::newRow("dot dot") << ".."
                             << "x.jpg" << false << 1 << none << "未命名.jpg";
    QTest::newRow("only dots") << "....."
                               << "x.jpg" << false << 1 << none << "未命名.jpg";
    QTest::newRow("control characters") << "a\tb\nc\x01"
                                        << "x.jpg" << false << 1 << none << "a_b_c_.jpg";
}

void TestImageDownload::naming()
{
    QFETCH(QString, caption);
    QFETCH(QString, urlFile);
    QFETCH(bool, prefix);
    QFETCH(int, nameType);
    QFETCH(QStringList, existing);
    QFETCH(QString, expected);

    QVERIFY(QDir().mkpath(m_dir));
    for (const QString &name : existing)
        writeFile(QDir(m_dir).filePath(name), "old");

    const RemoteImage image = imageFor(urlFile, caption, 7);
    const QString path = ImageDownload::saveFileName(image, prefix, nameType);
    QCOMPARE(path, QDir(m_dir).filePath(expected));
    QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(m_dir).absoluteFilePath());
}

void TestImageDownload::longNamesFitTheFileSystem_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("prefix");
    QTest::addColumn<bool>("taken");

    const QString chinese = QString(300, QChar(0x4E2D)); // three bytes each in UTF-8
    QString mixed;
    for (int i = 0; i < 100; ++i)
        mixed += QStringLiteral("a图😀"); // 1 + 3 + 4 bytes, a surrogate pair among them
    QTest::newRow("300 Chinese characters") << chinese << false << false;
    QTest::newRow("with prefix") << chinese << true << false;
    QTest::newRow("numbered duplicate") << chinese << false << true;
    QTest::newRow("mixed widths") << mixed << false << false;
}

void TestImageDownload::longNamesFitTheFileSystem()
{
    QFETCH(QString, caption);
    QFETCH(bool, prefix);
    QFETCH(bool, taken);

    // A long folder is never cut into.
    m_dir += QLatin1Char('/') + QString(150, QLatin1Char('d'));
    QVERIFY(QDir().mkpath(m_dir));
    const RemoteImage image = imageFor(QStringLiteral("x.jpg"), caption, 12);
    if (taken)
        writeFile(ImageDownload::saveFileName(image, prefix, 1), "old");

    const QString path = ImageDownload::saveFileName(image, prefix, 1);
    const QFileInfo info(path);
    QCOMPARE(info.absolutePath(), QFileInfo(m_dir).absoluteFilePath());
    const QString name = info.fileName();
    QVERIFY(QFile::encodeName(name).size() <= 255);
    QVERIFY(QFile::encodeName(name).size() > 240); // cut, not emptied
    QVERIFY(name.endsWith(taken ? QStringLiteral("(2).jpg") : QStringLiteral(".jpg")));
    // Cut between characters: the bytes decode back to the same text.
    QCOMPARE(QFile::decodeName(QFile::encodeName(name)), name);
    const QString head =
        name.left(name.lastIndexOf(taken ? QStringLiteral("(2)") : QStringLiteral(".jpg")));
    const QString expectedStart = prefix ? QStringLiteral("12. ") + caption : caption;
    QVERIFY(expectedStart.startsWith(head));
    QVERIFY(!QFileInfo::exists(path));
    // The file system takes it.
    writeFile(path, "x");
    QVERIFY(QFileInfo::exists(path));
}

void TestImageDownload::removedRecordName()
{
    QCOMPARE(ImageDownload::removedRecordName(QStringLiteral("/d/photo.jpg")),
             QStringLiteral("/d/photo.jpg(服务器端已删除).txt"));
    const QString longName =
        QStringLiteral("/d/") + QString(84, QChar(0x4E2D)) + QStringLiteral(".jpg"); // 256 bytes
    const QString record = ImageDownload::removedRecordName(longName);
    QVERIFY(record.startsWith(QStringLiteral("/d/")));
    QVERIFY(record.endsWith(QStringLiteral("(服务器端已删除).txt")));
    QVERIFY(QFile::encodeName(QFileInfo(record).fileName()).size() <= 255);
}

void TestImageDownload::faults_data()
{
    QTest::addColumn<FaultRow>("fault");
    QTest::addColumn<bool>("expectDone");
    QTest::addColumn<QString>("expectFile"); // "image", "record" or "none"
    QTest::addColumn<int>("expectAttempts");
    QTest::addColumn<QByteArray>("expectRange");
    QTest::addColumn<QString>("expectLog");

    QTest::newRow("plain") << FaultRow() << true << "image" << 1 << QByteArray() << "";
    QTest::newRow("stall, then resume") << fault([](DemoFault &f) {
        f.times = 1;
        f.stallAfter = 3000;
    }) << true << "image" << 2 << QByteArray("bytes=3000-")
                                        << "Timeout, retry.";
    QTest::newRow("closed mid-body, then resume") << fault([](DemoFault &f) {
        f.times = 1;
        f.closeAfter = 5000;
    }) << true << "image" << 2 << QByteArray("bytes=5000-")
                                                  << "Image error. Retry.";
    QTest::newRow("slow but steady drip is no stall") << fault([](DemoFault &f) {
        f.dripBytes = 4096;
        f.dripIntervalMs = 3 * kTick;
    }) << true << "image" << 1 << QByteArray() << "";
    QTest::newRow("no Content-Length: fails after the retries")
        << fault([](DemoFault &f) { f.noContentLength = true; }) << false << "none" << 5
        << QByteArray() << "Max retry times. Failed.";
    QTest::newRow("text/html: removed-image record")
        << fault([](DemoFault &f) { f.contentType = QByteArray("text/html"); }) << true << "record"
        << 1 << QByteArray() << "Response type:";
    QTest::newRow("Image/JPEG is an image")
        << fault([](DemoFault &f) { f.contentType = QByteArray("Image/JPEG"); }) << true << "image"
        << 1 << QByteArray() << "";
    QTest::newRow("no Content-Type is an image")
        << fault([](DemoFault &f) { f.contentType = QByteArray(); }) << true << "image" << 1
        << QByteArray() << "";
    QTest::newRow("404 after the retries")
        << fault([](DemoFault &f) { f.status = 404; }) << false << "none" << 5 << QByteArray()
        << "Max retry times. Failed.";
    QTest::newRow("500 after the retries")
        << fault([](DemoFault &f) { f.status = 500; }) << false << "none" << 5 << QByteArray()
        << "Max retry times. Failed.";
    QTest::newRow("500 twice, then served") << fault([](DemoFault &f) {
        f.times = 2;
        f.status = 500;
    }) << true << "image" << 3 << QByteArray()
                                            << "Image error. Retry.";
    QTest::newRow("stalls every time")
        << fault([](DemoFault &f) { f.stallAfter = 1000; }) << false << "none" << 4
        << QByteArray("bytes=1000-") << "Max retry times. Timeout fail.";
}

void TestImageDownload::faults()
{
    QFETCH(FaultRow, fault);
    QFETCH(bool, expectDone);
    QFETCH(QString, expectFile);
    QFETCH(int, expectAttempts);
    QFETCH(QByteArray, expectRange);
    QFETCH(QString, expectLog);

    const QString path = QStringLiteral("/large/a.jpg");
    m_site.setFault(path, fault.fault);
    const RemoteImage image = imageFor(QStringLiteral("a.jpg"), QStringLiteral("photo"));

    ImageDownload download;
    download.setThreadIndex(3);
    bool result = false;
    QVERIFY(run(download, image, &result));
    QCOMPARE(result, expectDone);
    QCOMPARE(download.result(), expectDone);
    QVERIFY(download.isFinished());

    const QString saved = QDir(m_dir).filePath(QStringLiteral("photo.jpg"));
    const QString record = ImageDownload::removedRecordName(saved);
    const QByteArray expected = m_site.fileBytes(path);
    QCOMPARE(expected.size(), int(kImageBytes));
    if (expectFile == QLatin1String("image")) {
        QCOMPARE(sha256(readAll(saved)), sha256(expected));
        QVERIFY(!QFileInfo::exists(record));
    } else if (expectFile == QLatin1String("record")) {
        QVERIFY(!QFileInfo::exists(saved));
        QVERIFY(readAll(record).contains("<html>"));
    } else {
        QVERIFY(!QFileInfo::exists(saved));
        QVERIFY(!QFileInfo::exists(record));
    }
    QCOMPARE(partialFiles(m_dir), QStringList());
    QCOMPARE(ImageDB::instance()->isImageSuccess(image), expectDone);

    // Requests the download sent; the server may see more where the network layer
    // resends on a connection the server had closed.
    const QStringList attempts = m_log->lines().filter(QStringLiteral("Retry times:"));
    QCOMPARE(attempts.size(), expectAttempts);
    const QList<RecordedRequest> requests = m_site.requestsFor(path);
    QVERIFY(requests.size() >= expectAttempts);
    QVERIFY(requests.first().header("Range").isEmpty());
    if (!expectRange.isEmpty()) {
        QCOMPARE(requests.at(1).header("Range"), expectRange);
        // Sent under the name the site expects.
        QVERIFY(requests.at(1).hasHeader("RANGE"));
    }
    if (!expectLog.isEmpty())
        QVERIFY2(m_log->contains(expectLog), qPrintable(expectLog));
    QVERIFY(m_log->contains(QStringLiteral("[thread:3][image:1]")));
}

void TestImageDownload::resumedAnswerNotContinuing_data()
{
    QTest::addColumn<FaultRow>("second");
    QTest::addColumn<int>("expectRequests");
    QTest::addColumn<QString>("expectLog");

    QTest::newRow("range ignored: 200 with the whole file")
        << fault([](DemoFault &f) { f.ignoreRange = true; }) << 2 << "Range not honoured";
    QTest::newRow("206 that does not start at the offset") << fault([](DemoFault &f) {
        f.times = 1;
        f.ignoreRange = true;
        f.status = 206;
    }) << 3 << "does not continue at";
    QTest::newRow("416 for the resumed range") << fault([](DemoFault &f) {
        f.times = 1;
        f.status = 416;
    }) << 3 << "Resumed request refused";
}

void TestImageDownload::resumedAnswerNotContinuing()
{
    QFETCH(FaultRow, second);
    QFETCH(int, expectRequests);
    QFETCH(QString, expectLog);

    const QString path = QStringLiteral("/large/b.jpg");
    DemoFault first;
    first.times = 1;
    first.closeAfter = 7000;
    m_site.setFault(path, first);

    ImageDownload download;
    download.setWatchdogInterval(kTick);
    download.setRetryDelay(400);
    QSignalSpy finished(&download, &ImageDownload::finished);
    const RemoteImage image = imageFor(QStringLiteral("b.jpg"), QStringLiteral("resumed"));
    download.setImage(image);
    download.startDownload();
    // The first answer broke off; change how the retry is answered before it comes.
    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("Image error. Retry.")), 5000);
    QCOMPARE(m_site.requestsFor(path).size(), 1);
    m_site.setFault(path, second.fault);

    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.first().at(1).toBool(), true);
    const QList<RecordedRequest> requests = m_site.requestsFor(path);
    QCOMPARE(requests.size(), expectRequests);
    QCOMPARE(requests.at(1).header("Range"), QByteArray("bytes=7000-"));
    if (expectRequests > 2)
        QVERIFY(requests.at(2).header("Range").isEmpty());
    QVERIFY2(m_log->contains(expectLog), qPrintable(expectLog));
    QCOMPARE(readAll(QDir(m_dir).filePath(QStringLiteral("resumed.jpg"))), m_site.fileBytes(path));
    QCOMPARE(partialFiles(m_dir), QStringList());
}

void TestImageDownload::earlierAnswersNeverReplayed()
{
    const QString path = QStringLiteral("/large/a.jpg");
    const RemoteImage image = imageFor(QStringLiteral("a.jpg"), QStringLiteral("replayed"));
    bool result = false;
    {
        // One worker gets the site's removal notice for the URL...
        DemoFault notice;
        notice.contentType = QByteArray("text/html");
        m_site.setFault(path, notice);
        ImageDownload first;
        QVERIFY(run(first, image, &result));
        QVERIFY(result);
    }
    // ...another later meets two server errors before the image comes: nothing of
    // the earlier answer may end up in its file.
    DemoFault errors;
    errors.times = 2;
    errors.status = 500;
    m_site.setFault(path, errors);
    ImageDownload second;
    QVERIFY(run(second, image, &result));
    QVERIFY(result);
    QCOMPARE(sha256(readAll(QDir(m_dir).filePath("replayed.jpg"))), sha256(m_site.fileBytes(path)));
    QCOMPARE(m_site.requestsFor(path).size(), 4);
}

void TestImageDownload::redirectIsFollowed()
{
    // The site answers with an HTML "moved" page: taken for a removal notice, the
    // image would be recorded as deleted and never fetched again.
    const QString moved = QStringLiteral("/moved/a.jpg");
    m_site.addPage(moved, "<html>moved</html>", "text/html",
                   {{"Location", m_site.largeUrl(QStringLiteral("a.jpg")).toUtf8()}});
    DemoFault redirect;
    redirect.status = 302;
    m_site.setFault(moved, redirect);

    RemoteImage image = imageFor(QStringLiteral("a.jpg"), QStringLiteral("moved"));
    image.url = m_site.baseUrl() + QStringLiteral("moved/a.jpg");
    ImageDownload download;
    bool result = false;
    QVERIFY(run(download, image, &result));
    QVERIFY(result);
    const QString saved = QDir(m_dir).filePath(QStringLiteral("moved.jpg"));
    QCOMPARE(sha256(readAll(saved)), sha256(m_site.fileBytes(QStringLiteral("/large/a.jpg"))));
    QVERIFY(!QFileInfo::exists(ImageDownload::removedRecordName(saved)));
    m_site.clearFault(moved);
    m_site.removePage(moved);
}

void TestImageDownload::staleAndExistingFiles()
{
    ImageDownload download;
    const RemoteImage first = imageFor(QStringLiteral("a.jpg"), QStringLiteral("same"), 1);
    const RemoteImage second = imageFor(QStringLiteral("b.jpg"), QStringLiteral("same"), 2);

    // A partial file an interrupted run left behind for this image.
    QVERIFY(QDir().mkpath(m_dir));
    const QByteArray id =
        QCryptographicHash::hash(first.url.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    writeFile(QDir(m_dir).filePath(QLatin1Char('.') + QString::fromLatin1(id) + ".part"),
              QByteArray(100, 'x'));

    bool result = false;
    QVERIFY(run(download, first, &result));
    QVERIFY(result);
    QVERIFY(run(download, second, &result));
    QVERIFY(result);
    // Named by caption without prefix: the second one of that name is numbered.
    QCOMPARE(readAll(QDir(m_dir).filePath("same.jpg")), m_site.fileBytes("/large/a.jpg"));
    QCOMPARE(readAll(QDir(m_dir).filePath("same(2).jpg")), m_site.fileBytes("/large/b.jpg"));
    QCOMPARE(partialFiles(m_dir), QStringList());

    // With the number prefix an existing file of that name is replaced.
    Config::instance()->setNamePrefix(true);
    writeFile(QDir(m_dir).filePath("3. same.jpg"), "old content");
    QVERIFY(run(download, imageFor(QStringLiteral("c.jpg"), QStringLiteral("same"), 3), &result));
    QVERIFY(result);
    QCOMPARE(readAll(QDir(m_dir).filePath("3. same.jpg")), m_site.fileBytes("/large/c.jpg"));
    QCOMPARE(QDir(m_dir).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

void TestImageDownload::folderCannotBeMade()
{
    QVERIFY(QDir().mkpath(m_dir));
    writeFile(QDir(m_dir).filePath("file"), "x");
    RemoteImage image = imageFor(QStringLiteral("a.jpg"), QStringLiteral("x"));
    image.directory = QDir(m_dir).filePath("file/sub");

    ImageDownload download;
    bool result = true;
    QVERIFY(run(download, image, &result));
    QVERIFY(!result);
    QVERIFY(m_log->contains(QStringLiteral("Failed to make path")));
    QVERIFY(m_log->contains(QStringLiteral("File name empty.")));
    QVERIFY(m_site.requestsFor("/large/a.jpg").isEmpty());
}

void TestImageDownload::finalNameCannotBeWritten()
{
    // With the number prefix the final name is replaced; here it cannot be.
    Config::instance()->setNamePrefix(true);
    const QString blocker = QDir(m_dir).filePath(QStringLiteral("1. blocked.jpg"));
    QVERIFY(QDir().mkpath(blocker));
    QVERIFY(QDir(blocker).mkpath(QStringLiteral("keep")));
    const RemoteImage image = imageFor(QStringLiteral("a.jpg"), QStringLiteral("blocked"));

    ImageDownload download;
    bool result = true;
    QVERIFY(run(download, image, &result));
    QVERIFY(!result);
    QVERIFY(m_log->contains(QStringLiteral("Max retry times. Failed.")));
    QVERIFY(!ImageDB::instance()->isImageSuccess(image));
    QVERIFY(QFileInfo(blocker).isDir());
    QVERIFY(QFileInfo::exists(QDir(blocker).filePath(QStringLiteral("keep"))));
    QCOMPARE(partialFiles(m_dir), QStringList());
    // Every attempt fetched the image whole again instead of asking for nothing.
    for (const RecordedRequest &request : m_site.requestsFor("/large/a.jpg"))
        QVERIFY(request.header("Range").isEmpty());
}

void TestImageDownload::stop()
{
    ImageDownload download;
    QSignalSpy finished(&download, &ImageDownload::finished);

    // Idle: nothing to stop.
    download.stop();
    QVERIFY(m_log->contains(QStringLiteral("Stop start.")));
    QVERIFY(!m_log->contains(QStringLiteral("Stop finish.")));

    // Mid-transfer: no signal, no final file, no partial file left behind.
    DemoFault slow;
    slow.dripBytes = 512;
    slow.dripIntervalMs = 30;
    m_site.setFault("/large/c.jpg", slow);
    download.setWatchdogInterval(kTick);
    download.setImage(imageFor(QStringLiteral("c.jpg"), QStringLiteral("stopped")));
    download.startDownload();
    QTRY_VERIFY_WITH_TIMEOUT(
        !partialFiles(m_dir).isEmpty() &&
            QFileInfo(QDir(m_dir).filePath(partialFiles(m_dir).first())).size() > 0,
        5000);
    download.stop();
    QVERIFY(m_log->contains(QStringLiteral("Stop finish.")));
    QTRY_VERIFY(m_log->contains(QStringLiteral("abort")));
    QTest::qWait(10 * kTick);
    QCOMPARE(finished.size(), 0);
    QVERIFY(download.isFinished());
    QCOMPARE(QDir(m_dir).entryList(QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(m_site.requestsFor("/large/c.jpg").size(), 1);

    // The same object takes the next image as usual.
    m_site.clearFault("/large/c.jpg");
    bool result = false;
    QVERIFY(run(download, imageFor(QStringLiteral("c.jpg"), QStringLiteral("again")), &result));
    QVERIFY(result);
    QCOMPARE(readAll(QDir(m_dir).filePath("again.jpg")), m_site.fileBytes("/large/c.jpg"));
}

PAVONA_TEST_MAIN(TestImageDownload)
#include "tst_imagedownload.moc"
