#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkCookie>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>

#include "Common/Config.h"
#include "Database/ImageDB.h"
#include "DemoSite.h"
#include "Service/RateBudget.h"
#include "Service/ServiceRequest.h"
#include "Transfer/ImageDownload.h"
#include "Transfer/ImageFileType.h"
#include "Transfer/ImagePlacement.h"
#include "Transfer/PartialFile.h"
#include "Transfer/TakenNames.h"
#include "common/CaptureAppender.h"
#include "common/ReceivingFiles.h"
#include "common/RunTargets.h"
#include "common/TestEnvironment.h"

#include <sys/resource.h>
#include <sys/xattr.h>

namespace {

// Short watchdog ticks and retry pauses; the limits themselves are the smallest
// settings: WAIT_TIME 5 ticks, RETRY_TIMES 3.
constexpr int kTick = 40;
constexpr int kRetryPause = 60;
constexpr qint64 kImageBytes = 60 * 1024;
// Larger than the smallest MAX_IMAGE_MB.
constexpr qint64 kBigImageBytes = 1536 * 1024;
constexpr qint64 kMiB = 1024 * 1024;

struct FaultRow
{
    DemoFault fault;
    QString file = QStringLiteral("a.jpg");
    qint64 maxImageBytes = 0; // 0: the setting as it is
    int maxAttemptSeconds = 0;
};

FaultRow fault(std::function<void(DemoFault &)> edit)
{
    FaultRow row;
    edit(row.fault);
    return row;
}

FaultRow row(std::function<void(FaultRow &)> edit)
{
    FaultRow row;
    edit(row);
    return row;
}

// Files the name table serves: URL names a server may choose, with the bytes of a type.
struct NamedFile
{
    const char *file;
    ImageFormat format;
};
const NamedFile kNamedFiles[] = {
    {"holiday\u202egpj.exe", ImageFormat::Jpeg},
    {"run.exe", ImageFormat::Jpeg},
    {"start.desktop", ImageFormat::Png},
    {"page.html", ImageFormat::Gif},
    {"noext", ImageFormat::Jpeg},
    {"pic.png", ImageFormat::Jpeg},
    {"photo.JPEG", ImageFormat::Jpeg},
};

QString namedFile(const NamedFile &named)
{
    return QString::fromUtf8(named.file);
}

QByteArray webpBytes()
{
    QByteArray bytes("RIFF\x24\x00\x00\x00WEBPVP8 ", 16);
    bytes.append(QByteArray(40, '\x11'));
    return bytes;
}

QByteArray bmpBytes()
{
    QByteArray bytes("BM", 2);
    bytes.append(QByteArray("\x46\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00", 12));
    bytes.append(QByteArray("\x28\x00\x00\x00", 4)); // a 40-byte header follows
    bytes.append(QByteArray(52, '\x22'));
    return bytes;
}

// A process that has ended: its id is one no process of ours holds now.
qint64 endedProcessId()
{
    QProcess process;
    process.start(QStringLiteral("sleep"), {QStringLiteral("0.05")});
    process.waitForStarted();
    const qint64 pid = process.processId();
    process.waitForFinished();
    return pid;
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
    void extensionFromContent_data();
    void extensionFromContent();
    void fileNames_data();
    void fileNames();

    void requestsLikeTheBrowser();
    void faults_data();
    void faults();
    void resumedAnswerNotContinuing_data();
    void resumedAnswerNotContinuing();
    void earlierAnswersNeverReplayed();
    void redirectIsFollowed();
    void redirectToAPageFails();
    void undecodableAnswerFails_data();
    void undecodableAnswerFails();
    void noticeIsReplacedByTheImage_data();
    void noticeIsReplacedByTheImage();
    void earlierFileIsRecognised_data();
    void earlierFileIsRecognised();
    void folderTellsNumbersAndTags();
    void staleAndExistingFiles();
    void stalePartialFiles();
    void receivesIntoEitherKindOfPartialFile_data();
    void receivesIntoEitherKindOfPartialFile();
    void replacedPartialIsNeverRenamed();
    void cappedTransferIsNotTooSlow();
    void folderCannotBeMade();
    void folderRemovedMeanwhileIsMadeAgain();
    void writeErrorGivesItsReason();
    void finalNameCannotBeWritten();
    void stop();

private:
    RemoteImage imageFor(const QString &file, const QString &caption, int index = 1) const;
    // Runs one image on this thread; false when no finished signal came.
    bool run(ImageDownload &download, const RemoteImage &image, bool *result,
             int timeoutMs = 15000);
    void setUpSite();
    QStringList albumFiles() const;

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
    DemoImage big;
    big.file = QStringLiteral("big.jpg");
    big.byteSize = kBigImageBytes;
    album.images.append(big);
    for (const NamedFile &named : kNamedFiles) {
        DemoImage image;
        image.file = namedFile(named);
        image.format = named.format;
        image.byteSize = 20000;
        album.images.append(image);
    }
    user.albums.append(album);
    model.users.append(user);
    m_site.setSite(model);
    m_site.addPage(QStringLiteral("/fixture/w.bin"), webpBytes(), "image/webp");
    m_site.addPage(QStringLiteral("/fixture/b"), bmpBytes(), "image/bmp");
    m_site.addPage(QStringLiteral("/fixture/u.exe"), QByteArray(300, '\x7f'), "image/x-icon");
    m_site.addPage(QStringLiteral("/fixture/j.png"),
                   m_site.fileBytes(QStringLiteral("/large/a.jpg")), "image/png");
    const QByteArray png = m_site.fileBytes(QStringLiteral("/large/start.desktop"));
    const QByteArray gif = m_site.fileBytes(QStringLiteral("/large/page.html"));
    m_site.addPage(QStringLiteral("/fixture/ow.bin"), webpBytes(), "application/octet-stream");
    m_site.addPage(QStringLiteral("/fixture/ob"), bmpBytes(), "binary/octet-stream");
    m_site.addPage(QStringLiteral("/fixture/og.dat"), gif, "application/octet-stream");
    m_site.addPage(QStringLiteral("/fixture/op"), png, "Application/Octet-Stream; charset=x");
    m_site.addPage(QStringLiteral("/fixture/np.jpg"), png, QByteArray());
    m_site.addPage(QStringLiteral("/fixture/ot.jpg"), "<html><body>gone</body></html>",
                   "application/octet-stream");
}

QStringList TestImageDownload::albumFiles() const
{
    return QDir(m_dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

void TestImageDownload::init()
{
    // Every test gets an album folder of its own, not yet created.
    m_dir = m_saveRoot.filePath(QStringLiteral("album%1").arg(++m_albumNumber));
    m_site.clearRequests();
    for (const char *name : {"a.jpg", "b.jpg", "c.jpg", "big.jpg"})
        m_site.clearFault(QStringLiteral("/large/") + QLatin1String(name));
    m_log->clear();
    Config *config = Config::instance();
    config->setNamePrefix(false);
    config->setNameType(1);
    config->setMaxImageBytes(Config::kDefaultMaxImageBytes);
    config->setMaxAttemptSeconds(Config::kDefaultMaxAttemptSeconds);
    config->setMinSpeed(Config::kDefaultMinSpeed);
}

void TestImageDownload::cleanup()
{
    m_log->dumpIfFailed();
    TakenNames::withdraw(m_dir);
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
    download.setImage(image, ImageLimits::of(testing::settingsTarget()));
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
    // Another image's file keeps its name in every naming.
    QTest::newRow("with prefix, a taken name gets (2)")
        << "ab"
        << "x.jpg" << true << 1 << QStringList{"7. ab.jpg"} << "7. ab(2).jpg";
    QTest::newRow("URL name up to its first dot")
        << "ignored"
        << "pic.tar.gif" << false << 0 << none << "pic.gif";
    QTest::newRow("URL name taken gets (2)")
        << "ignored"
        << "pic.tar.gif" << false << 0 << QStringList{"pic.gif"} << "pic(2).gif";
    QTest::newRow("no dot in the URL: an extension all the same")
        << ""
        << "abcdef" << false << 0 << none << "abcdef.jpg";
    QTest::newRow("empty caption") << ""
                                   << "x.jpg" << false << 1 << none << "未命名.jpg";
    QTest::newRow("empty caption with prefix") << ""
                                               << "x.jpg" << true << 1 << none << "7. 未命名.jpg";
    QTest::newRow("caption of forbidden characters only")
        << "?*<>|"
        << "x.jpg" << false << 1 << none << "未命名.jpg";
    // Without its slashes "../../x" would start with dots: a hidden file.
    QTest::newRow("parent references") << "../../x"
                                       << "x.jpg" << false << 1 << none << "x.jpg";
    QTest::newRow("leading dot") << ".隐藏"
                                 << "x.jpg" << false << 1 << none << "隐藏.jpg";
    QTest::newRow("leading dot behind an invisible character")
        << QStringLiteral("\u200b..x") << "x.jpg" << false << 1 << none << "x.jpg";
    QTest::newRow("dotted URL name") << ""
                                     << ".profile.jpg" << false << 0 << none << "未命名.jpg";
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
    const QString path = ImageDownload::saveFileName(image, prefix, nameType,
                                                     ImageFileType::extensionForUrl(image.url));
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
        writeFile(ImageDownload::saveFileName(image, prefix, 1, ".jpg"), "old");

    const QString path = ImageDownload::saveFileName(image, prefix, 1, ".jpg");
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

void TestImageDownload::extensionFromContent_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("leading");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");

    const QByteArray jpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10);
    const QByteArray png("\x89PNG\r\n\x1A\n\x00\x00", 10);
    QTest::newRow("JPEG bytes") << QByteArray("image/jpeg") << jpeg << "http://h/a.jpg"
                                << ".jpg";
    QTest::newRow("bytes beat the URL") << QByteArray("image/jpeg") << png << "http://h/a.jpg"
                                        << ".png";
    QTest::newRow("bytes beat the type") << QByteArray("image/png") << jpeg << "http://h/a"
                                         << ".jpg";
    QTest::newRow("GIF") << QByteArray() << QByteArray("GIF89a\x01\x00", 8) << "http://h/a.exe"
                         << ".gif";
    QTest::newRow("WebP") << QByteArray() << webpBytes() << "http://h/a.html"
                          << ".webp";
    QTest::newRow("BMP") << QByteArray() << bmpBytes() << "http://h/a.desktop"
                         << ".bmp";
    QTest::newRow("text starting BM is no bitmap")
        << QByteArray() << QByteArray("BMW owners club, page 1 of 9") << "http://h/a.bmp"
        << ".bmp";
    QTest::newRow("unknown bytes: the type")
        << QByteArray("image/webp; q=1") << QByteArray("xx") << "http://h/a.exe"
        << ".webp";
    QTest::newRow("unknown bytes and type: the URL")
        << QByteArray("image/x-icon") << QByteArray("xx") << "http://h/a.GIF"
        << ".GIF";
    QTest::newRow("nothing known")
        << QByteArray("image/x-icon") << QByteArray("xx") << "http://h/a.exe"
        << ".jpg";
    QTest::newRow("the URL's spelling of the same type")
        << QByteArray("image/jpeg") << jpeg << "http://h/a.JPEG?x=1.png"
        << ".JPEG";
    QTest::newRow("no suffix") << QByteArray() << jpeg << "http://h/dir.v2/file"
                               << ".jpg";
}

void TestImageDownload::extensionFromContent()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, leading);
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(ImageFileType::extension(contentType, leading, url), expected);
}

void TestImageDownload::fileNames_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("nameType");
    QTest::addColumn<QString>("path"); // what the site serves
    QTest::addColumn<QString>("expected");

    QTest::newRow("caption with a direction override")
        << QStringLiteral("holiday\u202egpj.exe") << 1 << "/large/a.jpg"
        << "holidaygpj.exe.jpg";
    QTest::newRow("URL name with a direction override")
        << "" << 0 << QStringLiteral("/large/holiday\u202egpj.exe") << "holidaygpj.jpg";
    QTest::newRow("executable URL") << "" << 0 << "/large/run.exe"
                                    << "run.jpg";
    QTest::newRow("desktop entry URL") << "" << 0 << "/large/start.desktop"
                                       << "start.png";
    QTest::newRow("page URL, named by caption") << "页面" << 1 << "/large/page.html"
                                                << "页面.gif";
    QTest::newRow("URL without a suffix") << "" << 0 << "/large/noext"
                                          << "noext.jpg";
    QTest::newRow("URL says PNG, the bytes are JPEG") << "" << 0 << "/large/pic.png"
                                                      << "pic.jpg";
    QTest::newRow("the URL's own spelling") << "" << 0 << "/large/photo.JPEG"
                                            << "photo.JPEG";
    QTest::newRow("invisible characters")
        << QStringLiteral("\u200bzero\ufeffwidth\u2066 \u00adsoft") << 1 << "/large/a.jpg"
        << "zerowidth soft.jpg";
    QTest::newRow("nothing but invisible characters")
        << QStringLiteral("\u202e\u200b\u2069") << 1 << "/large/a.jpg"
        << "未命名.jpg";
    QTest::newRow("WebP by its bytes") << "" << 0 << "/fixture/w.bin"
                                       << "w.webp";
    QTest::newRow("BMP by its bytes") << "bitmap" << 1 << "/fixture/b"
                                      << "bitmap.bmp";
    QTest::newRow("URL and type say PNG, the bytes are JPEG") << "" << 0 << "/fixture/j.png"
                                                              << "j.jpg";
    QTest::newRow("unknown image type, executable URL") << "" << 0 << "/fixture/u.exe"
                                                        << "u.jpg";
    // Types that say nothing: the bytes tell an image from a page.
    QTest::newRow("octet-stream, WebP bytes") << "" << 0 << "/fixture/ow.bin"
                                              << "ow.webp";
    QTest::newRow("binary/octet-stream, BMP bytes") << "" << 0 << "/fixture/ob"
                                                    << "ob.bmp";
    QTest::newRow("octet-stream, GIF bytes") << "" << 0 << "/fixture/og.dat"
                                             << "og.gif";
    QTest::newRow("octet-stream with parameters, PNG bytes") << "" << 0 << "/fixture/op"
                                                             << "op.png";
    QTest::newRow("no type, PNG bytes") << "" << 0 << "/fixture/np.jpg"
                                        << "np.png";
    QTest::newRow("octet-stream, a page: the notice") << "" << 0 << "/fixture/ot.jpg"
                                                      << "ot.jpg(服务器端已删除).txt";
}

void TestImageDownload::fileNames()
{
    QFETCH(QString, caption);
    QFETCH(int, nameType);
    QFETCH(QString, path);
    QFETCH(QString, expected);

    Config::instance()->setNameType(nameType);
    RemoteImage image = imageFor(QStringLiteral("a.jpg"), caption);
    QUrl url(m_site.baseUrl());
    url.setPath(path);
    image.url = url.toString();

    ImageDownload download;
    bool result = false;
    QVERIFY(run(download, image, &result));
    QVERIFY(result);
    QCOMPARE(albumFiles(), QStringList{expected});
    QCOMPARE(download.savedFileName(), QDir(m_dir).filePath(expected));
    const QByteArray served = m_site.fileBytes(path);
    if (served.isEmpty()) // a fixture page
        QVERIFY(QFileInfo(download.savedFileName()).size() > 0);
    else
        QCOMPARE(readAll(download.savedFileName()), served);
}

void TestImageDownload::requestsLikeTheBrowser()
{
    // The run's copy of the jar: one cookie of this host, one of another.
    QNetworkCookie own("session", "own-host");
    own.setDomain(QStringLiteral("127.0.0.1"));
    own.setPath(QStringLiteral("/"));
    QNetworkCookie foreign("session", "other-host");
    foreign.setDomain(QStringLiteral("localhost"));
    foreign.setPath(QStringLiteral("/"));

    ImageDownload download;
    download.setCookies({own, foreign});
    bool result = false;
    QVERIFY(run(download, imageFor(QStringLiteral("a.jpg"), QStringLiteral("agent")), &result));
    QVERIFY(result);
    const QList<RecordedRequest> requests = m_site.requestsFor(QStringLiteral("/large/a.jpg"));
    QCOMPARE(requests.size(), 1);
    const RecordedRequest &request = requests.first();
    QCOMPARE(QString::fromLatin1(request.header("User-Agent")), ServiceRequest::userAgent());
    QCOMPARE(request.header("Cookie"), QByteArray("session=own-host"));
    QCOMPARE(request.header("Accept-Encoding"), QByteArray("identity"));
}

void TestImageDownload::faults_data()
{
    QTest::addColumn<FaultRow>("fault");
    QTest::addColumn<bool>("expectDone");
    QTest::addColumn<QString>("expectFile"); // "image", "record" or "none"
    QTest::addColumn<int>("expectAttempts");
    QTest::addColumn<QByteArray>("expectRange");
    QTest::addColumn<QString>("expectLog");
    QTest::addColumn<QString>("expectReason"); // part of failureReason()

    QTest::newRow("plain") << FaultRow() << true << "image" << 1 << QByteArray() << ""
                           << "";
    QTest::newRow("stall, then resume") << fault([](DemoFault &f) {
        f.times = 1;
        f.stallAfter = 3000;
    }) << true << "image" << 2 << QByteArray("bytes=3000-")
                                        << "Timeout, retry."
                                        << "";
    QTest::newRow("closed mid-body, then resume") << fault([](DemoFault &f) {
        f.times = 1;
        f.closeAfter = 5000;
    }) << true << "image" << 2 << QByteArray("bytes=5000-")
                                                  << "Image error. Retry."
                                                  << "";
    // Pieces two ticks apart, each alone above the speed floor of a whole window: only a
    // silence as long as the stall window, not a late piece on a busy machine, could end it.
    QTest::newRow("slow but steady drip is no stall") << fault([](DemoFault &f) {
        f.dripBytes = 8192;
        f.dripIntervalMs = 2 * kTick;
    }) << true << "image" << 1 << QByteArray() << ""
                                                      << "";
    // expectRange "whole": every request asks for the whole image.
    QTest::newRow("no Content-Length: whole when the connection closes")
        << fault([](DemoFault &f) { f.noContentLength = true; }) << true << "image" << 1
        << QByteArray() << ""
        << "";
    QTest::newRow("chunked: whole with its last chunk")
        << fault([](DemoFault &f) { f.chunked = true; }) << true << "image" << 1 << QByteArray()
        << ""
        << "";
    QTest::newRow("chunked, broken off: fetched again from 0") << fault([](DemoFault &f) {
        f.times = 1;
        f.chunked = true;
        f.closeAfter = 5000;
    }) << true << "image" << 2 << QByteArray("whole") << "Image error. Retry."
                                                               << "";
    QTest::newRow("chunked, stalled: fetched again from 0") << fault([](DemoFault &f) {
        f.times = 1;
        f.chunked = true;
        f.stallAfter = 3000;
    }) << true << "image" << 2 << QByteArray("whole") << "Timeout, retry."
                                                            << "";
    QTest::newRow("chunked, broken off every time") << fault([](DemoFault &f) {
        f.chunked = true;
        f.closeAfter = 5000;
    }) << false << "none" << 5 << QByteArray("whole")
                                                    << "Max retry times. Failed."
                                                    << "closed";
    QTest::newRow("application/octet-stream with JPEG bytes is an image")
        << fault([](DemoFault &f) { f.contentType = QByteArray("application/octet-stream"); })
        << true << "image" << 1 << QByteArray() << ""
        << "";
    QTest::newRow("binary/octet-stream, resumed") << fault([](DemoFault &f) {
        f.contentType = QByteArray("binary/octet-stream");
        f.times = 1;
        f.closeAfter = 5000;
    }) << true << "image" << 2 << QByteArray("bytes=5000-")
                                                  << "Image error. Retry."
                                                  << "";
    QTest::newRow("gzip-encoded although not asked: decoded")
        << fault([](DemoFault &f) { f.encoding = QByteArray("gzip"); }) << true << "image" << 1
        << QByteArray() << ""
        << "";
    QTest::newRow("deflate-encoded although not asked: decoded")
        << fault([](DemoFault &f) { f.encoding = QByteArray("deflate"); }) << true << "image" << 1
        << QByteArray() << ""
        << "";
    QTest::newRow("gzip, broken off: fetched again whole") << fault([](DemoFault &f) {
        f.times = 1;
        f.encoding = QByteArray("gzip");
        f.closeAfter = 3000;
    }) << true << "image" << 2 << QByteArray("whole") << "Image error. Retry."
                                                           << "";
    // 64 KB on the wire that grow into 256 MiB of zeros.
    QTest::newRow("gzip, larger than MAX_IMAGE_MB once decoded: fails at once")
        << row([](FaultRow &r) {
               r.maxImageBytes = kMiB;
               r.fault.gzipBomb = 256 * kMiB;
           })
        << false << "none" << 1 << QByteArray() << "once decoded (Content-Encoding: gzip)"
        << "more than the limit of 1 MiB";
    QTest::newRow("text/html: a notice, not the image")
        << fault([](DemoFault &f) { f.contentType = QByteArray("text/html"); }) << true << "record"
        << 1 << QByteArray() << "Response type:"
        << "";
    QTest::newRow("Image/JPEG is an image")
        << fault([](DemoFault &f) { f.contentType = QByteArray("Image/JPEG"); }) << true << "image"
        << 1 << QByteArray() << ""
        << "";
    QTest::newRow("no Content-Type is an image")
        << fault([](DemoFault &f) { f.contentType = QByteArray(); }) << true << "image" << 1
        << QByteArray() << ""
        << "";
    QTest::newRow("404 after the retries")
        << fault([](DemoFault &f) { f.status = 404; }) << false << "none" << 5 << QByteArray()
        << "Max retry times. Failed."
        << "HTTP 404 Not Found";
    QTest::newRow("500 after the retries")
        << fault([](DemoFault &f) { f.status = 500; }) << false << "none" << 5 << QByteArray()
        << "Max retry times. Failed."
        << "HTTP 500";
    QTest::newRow("500 twice, then served") << fault([](DemoFault &f) {
        f.times = 2;
        f.status = 500;
    }) << true << "image" << 3 << QByteArray()
                                            << "Image error. Retry."
                                            << "";
    QTest::newRow("stalls every time")
        << fault([](DemoFault &f) { f.stallAfter = 1000; }) << false << "none" << 4
        << QByteArray("bytes=1000-") << "Max retry times. Timeout fail."
        << "No data for 5 s";
    // One byte every half "second": never silent, never getting anywhere.
    QTest::newRow("slow loris: below the speed floor") << fault([](DemoFault &f) {
        f.dripBytes = 1;
        f.dripIntervalMs = kTick / 2;
    }) << false << "none" << 4 << QByteArray() << "Max retry times. Timeout fail."
                                                       << "Slower than 1024 bytes/s for 5 s";
    QTest::newRow("attempt cap, then resumed") << row([](FaultRow &r) {
        r.fault.dripBytes = 4096;
        r.fault.dripIntervalMs = kTick;
        r.maxAttemptSeconds = 10;
    }) << true << "image" << 2 << QByteArray() << "The attempt took longer than 10 s"
                                               << "";
    QTest::newRow("larger than MAX_IMAGE_MB, announced: fails at once") << row([](FaultRow &r) {
        r.file = QStringLiteral("big.jpg");
        r.maxImageBytes = kMiB;
    }) << false << "none" << 1 << QByteArray() << "bytes announced, the limit is 1 MiB"
                                                                        << "too large";
    QTest::newRow("larger than MAX_IMAGE_MB, not announced: fails at once") << row([](FaultRow &r) {
        r.file = QStringLiteral("big.jpg");
        r.maxImageBytes = kMiB;
        r.fault.noContentLength = true;
    }) << false << "none" << 1 << QByteArray() << "more than the limit of 1 MiB"
                                                                            << "too large";
    QTest::newRow("as large as MAX_IMAGE_MB allows") << row([](FaultRow &r) {
        r.file = QStringLiteral("big.jpg");
        r.maxImageBytes = 2 * kMiB;
    }) << true << "image" << 1 << QByteArray() << ""
                                                     << "";
}

void TestImageDownload::faults()
{
    QFETCH(FaultRow, fault);
    QFETCH(bool, expectDone);
    QFETCH(QString, expectFile);
    QFETCH(int, expectAttempts);
    QFETCH(QByteArray, expectRange);
    QFETCH(QString, expectLog);
    QFETCH(QString, expectReason);

    Config *config = Config::instance();
    if (fault.maxImageBytes > 0)
        config->setMaxImageBytes(fault.maxImageBytes);
    if (fault.maxAttemptSeconds > 0)
        config->setMaxAttemptSeconds(fault.maxAttemptSeconds);
    const QString path = QStringLiteral("/large/") + fault.file;
    m_site.setFault(path, fault.fault);
    const RemoteImage image = imageFor(fault.file, QStringLiteral("photo"));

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
    QVERIFY(expected.size() >= int(kImageBytes));
    if (expectFile == QLatin1String("image")) {
        QCOMPARE(sha256(readAll(saved)), sha256(expected));
        QVERIFY(!QFileInfo::exists(record));
        QCOMPARE(download.outcome(), ImageDownload::Outcome::Saved);
    } else if (expectFile == QLatin1String("record")) {
        QVERIFY(!QFileInfo::exists(saved));
        QVERIFY(readAll(record).contains("<html>"));
        QCOMPARE(download.outcome(), ImageDownload::Outcome::Notice);
    } else {
        QVERIFY(!QFileInfo::exists(saved));
        QVERIFY(!QFileInfo::exists(record));
        QCOMPARE(download.outcome(), ImageDownload::Outcome::Failed);
    }
    QCOMPARE(partialFiles(m_dir), QStringList());
    // A notice is kept, but the image is not done: the next run asks again.
    QCOMPARE(ImageDB::instance()->isImageSuccess(image),
             expectDone && expectFile == QLatin1String("image"));
    if (expectReason.isEmpty())
        QCOMPARE(download.failureReason(), QString());
    else
        QVERIFY2(download.failureReason().contains(expectReason),
                 qPrintable(download.failureReason()));

    // Requests the download sent; the server may see more where the network layer
    // resends on a connection the server had closed.
    const QStringList attempts = m_log->lines().filter(QStringLiteral("Retry times:"));
    QCOMPARE(attempts.size(), expectAttempts);
    const QList<RecordedRequest> requests = m_site.requestsFor(path);
    QVERIFY(requests.size() >= expectAttempts);
    QVERIFY(requests.first().header("Range").isEmpty());
    if (expectRange == "whole") {
        for (const RecordedRequest &request : requests)
            QVERIFY(request.header("Range").isEmpty());
    } else if (!expectRange.isEmpty()) {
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
    download.setImage(image, ImageLimits::of(testing::settingsTarget()));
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

void TestImageDownload::redirectToAPageFails()
{
    // A signed-out or rate-limited client sent to a sign-in page: that page says nothing
    // about the image, which must be fetched again later.
    const QString moved = QStringLiteral("/moved/b.jpg");
    const QByteArray signIn = (m_site.baseUrl() + QStringLiteral("signin")).toUtf8();
    m_site.addPage(QStringLiteral("/signin"), "<html>sign in first</html>", "text/html");
    m_site.addPage(moved, "<html>moved</html>", "text/html", {{"Location", signIn}});
    DemoFault redirect;
    redirect.status = 302;
    m_site.setFault(moved, redirect);

    RemoteImage image = imageFor(QStringLiteral("b.jpg"), QStringLiteral("portal"));
    image.url = m_site.baseUrl() + QStringLiteral("moved/b.jpg");
    ImageDownload download;
    bool result = true;
    QVERIFY(run(download, image, &result));
    m_site.clearFault(moved);
    m_site.removePage(moved);
    m_site.removePage(QStringLiteral("/signin"));

    QVERIFY(!result);
    QCOMPARE(albumFiles(), QStringList());
    QVERIFY(!ImageDB::instance()->isImageSuccess(image));
    QVERIFY(m_log->contains(QStringLiteral("after a redirect to ") + signIn));
    QVERIFY2(download.failureReason().contains(QStringLiteral("Redirected to ") + signIn),
             qPrintable(download.failureReason()));
    QCOMPARE(m_log->count(QStringLiteral("Retry times:")), 5);
}

void TestImageDownload::undecodableAnswerFails_data()
{
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QByteArray>("body");

    // qCompress: a length, then a zlib stream; no gzip header.
    QTest::newRow("labelled gzip, not gzip")
        << QByteArray("gzip") << qCompress(QByteArray(100000, 'z'));
    QTest::newRow("labelled deflate, garbage") << QByteArray("deflate") << QByteArray(5000, '\xff');
    QTest::newRow("an encoding no decoder here reads") << QByteArray("br") << QByteArray(5000, 'b');
}

void TestImageDownload::undecodableAnswerFails()
{
    QFETCH(QByteArray, encoding);
    QFETCH(QByteArray, body);

    // Asked for the image as it is, the server encodes it anyway, and not so that it can be
    // undone: no attempt can help.
    const QString path = QStringLiteral("/encoded/e.jpg");
    m_site.addPage(path, body, "image/jpeg", {{"Content-Encoding", encoding}});
    RemoteImage image = imageFor(QStringLiteral("e.jpg"), QStringLiteral("encoded"));
    image.url = m_site.baseUrl() + QStringLiteral("encoded/e.jpg");
    ImageDownload download;
    bool result = true;
    QVERIFY(run(download, image, &result));
    m_site.removePage(path);

    QVERIFY(!result);
    QCOMPARE(albumFiles(), QStringList());
    QCOMPARE(m_log->count(QStringLiteral("Retry times:")), 1);
    QVERIFY2(download.failureReason().contains(QStringLiteral("Content-Encoding: ") +
                                               QString::fromLatin1(encoding)),
             qPrintable(download.failureReason()));
}

void TestImageDownload::noticeIsReplacedByTheImage_data()
{
    QTest::addColumn<bool>("nameTakenMeanwhile");
    QTest::addColumn<bool>("listed");
    // Listed: the folder's names were read when the album began, as a run reads them, and
    // the name taken meanwhile is not among them.
    for (const bool listed : {false, true}) {
        const char *suffix = listed ? ", folder listed" : "";
        QTest::addRow("the name still free%s", suffix) << false << listed;
        QTest::addRow("another image took the name meanwhile%s", suffix) << true << listed;
    }
}

void TestImageDownload::noticeIsReplacedByTheImage()
{
    QFETCH(bool, nameTakenMeanwhile);
    QFETCH(bool, listed);
    if (listed)
        TakenNames::offer(m_dir, ImagePlacement::albumFiles(m_dir).names);

    // A portal's page once, then the image.
    const QString path = QStringLiteral("/large/c.jpg");
    DemoFault portal;
    portal.times = 1;
    portal.contentType = QByteArray("text/html");
    m_site.setFault(path, portal);
    const RemoteImage image = imageFor(QStringLiteral("c.jpg"), QStringLiteral("came back"));
    const QString notice =
        QDir(m_dir).filePath(QStringLiteral("came back.jpg(服务器端已删除).txt"));

    ImageDownload download;
    bool result = false;
    QVERIFY(run(download, image, &result));
    QVERIFY(result);
    QCOMPARE(download.outcome(), ImageDownload::Outcome::Notice);
    QCOMPARE(download.savedFileName(), notice);
    QCOMPARE(albumFiles(), QStringList{QFileInfo(notice).fileName()});
    QVERIFY(!ImageDB::instance()->isImageSuccess(image));

    QStringList expected{QStringLiteral("came back.jpg")};
    if (nameTakenMeanwhile) {
        writeFile(QDir(m_dir).filePath(QStringLiteral("came back.jpg")), "another image");
        expected.prepend(QStringLiteral("came back(2).jpg"));
    }
    // The next run asks again, and the image replaces the notice.
    QVERIFY(run(download, image, &result));
    QVERIFY(result);
    QCOMPARE(download.outcome(), ImageDownload::Outcome::Saved);
    QCOMPARE(albumFiles(), expected);
    QCOMPARE(readAll(download.savedFileName()), m_site.fileBytes(path));
    QCOMPARE(download.savedFileName(), QDir(m_dir).filePath(expected.first()));
    QVERIFY(ImageDB::instance()->isImageSuccess(image));
    if (nameTakenMeanwhile)
        QCOMPARE(readAll(QDir(m_dir).filePath(QStringLiteral("came back.jpg"))),
                 QByteArray("another image"));
}

void TestImageDownload::earlierFileIsRecognised_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("holdsTheImage");

    // What an earlier run (ended between putting the file in place and recording it) or an
    // earlier version left under the image's name, by caption without prefix.
    QTest::addColumn<bool>("listed");
    // Listed: the folder's names were read as the album began, as a run reads them.
    for (const bool listed : {false, true}) {
        const char *suffix = listed ? ", folder listed" : "";
        QTest::addRow("its own file from an earlier run%s", suffix)
            << "earlier run" << QStringList{"same.jpg"} << "same.jpg" << listed;
        QTest::addRow("untagged, the same bytes (an earlier version)%s", suffix)
            << "untagged copy" << QStringList{"same.jpg"} << "same.jpg" << listed;
        QTest::addRow("untagged, other bytes: another image's%s", suffix)
            << "untagged other" << QStringList{"same(2).jpg", "same.jpg"} << "same(2).jpg"
            << listed;
        QTest::addRow("tagged by another image, even with the same bytes%s", suffix)
            << "tagged other" << QStringList{"same(2).jpg", "same.jpg"} << "same(2).jpg" << listed;
        QTest::addRow("its own (2) behind another image's name%s", suffix)
            << "own second" << QStringList{"same(2).jpg", "same.jpg"} << "same(2).jpg" << listed;
    }
}

void TestImageDownload::earlierFileIsRecognised()
{
    QFETCH(QString, before);
    QFETCH(QStringList, expected);
    QFETCH(QString, holdsTheImage);
    QFETCH(bool, listed);

    const RemoteImage image = imageFor(QStringLiteral("b.jpg"), QStringLiteral("same"));
    const QByteArray served = m_site.fileBytes(QStringLiteral("/large/b.jpg"));
    const QString first = QDir(m_dir).filePath(QStringLiteral("same.jpg"));
    const QString second = QDir(m_dir).filePath(QStringLiteral("same(2).jpg"));
    const auto tag = [](const QString &path, const QByteArray &id) {
        return ::setxattr(QFile::encodeName(path).constData(), PartialFile::sourceAttribute(),
                          id.constData(), size_t(id.size()), 0) == 0;
    };
    ImageDownload download;
    bool result = false;
    QVERIFY(QDir().mkpath(m_dir));
    if (before == QLatin1String("earlier run")) {
        QVERIFY(run(download, image, &result));
        QVERIFY(result);
        m_site.clearRequests();
    } else if (before == QLatin1String("untagged copy")) {
        writeFile(first, served);
    } else if (before == QLatin1String("untagged other")) {
        writeFile(first, "another picture");
    } else if (before == QLatin1String("tagged other")) {
        writeFile(first, served);
        if (!tag(first, PartialFile::sourceId(QStringLiteral("http://elsewhere/x.jpg"))))
            QSKIP("This file system keeps no user extended attributes");
    } else {
        writeFile(first, "another picture");
        writeFile(second, "an older copy of this image");
        if (!tag(second, PartialFile::sourceId(image.url)))
            QSKIP("This file system keeps no user extended attributes");
    }
    const QByteArray firstBefore = readAll(first);
    if (listed)
        TakenNames::offer(m_dir, ImagePlacement::albumFiles(m_dir).names);

    QVERIFY(run(download, image, &result));
    QVERIFY(result);
    QCOMPARE(m_site.requestsFor(QStringLiteral("/large/b.jpg")).size(), 1);
    QCOMPARE(albumFiles(), expected);
    QCOMPARE(download.savedFileName(), QDir(m_dir).filePath(holdsTheImage));
    QCOMPARE(readAll(download.savedFileName()), served);
    if (holdsTheImage != QLatin1String("same.jpg"))
        QCOMPARE(readAll(first), firstBefore);
}

void TestImageDownload::folderTellsNumbersAndTags()
{
    QVERIFY(QDir().mkpath(m_dir));
    const QByteArray x = PartialFile::sourceId(QStringLiteral("http://h/x.jpg"));
    const QByteArray y = PartialFile::sourceId(QStringLiteral("http://h/y.jpg"));
    const QByteArray z = PartialFile::sourceId(QStringLiteral("http://h/z.jpg"));
    const QByteArray partial = PartialFile::sourceId(QStringLiteral("http://h/w.jpg"));
    const QList<QPair<QString, QByteArray>> files = {
        {QStringLiteral("3. a.jpg"), x},
        {QStringLiteral("2. a.jpg(服务器端已删除).txt"), x},
        {QStringLiteral("12. b.jpg"), {}},
        {QStringLiteral("5. y.jpg(服务器端已删除).txt"), y},
        {QStringLiteral("c.jpg"), z},
        {QStringLiteral("9. c(2).jpg"), z},
        {QStringLiteral("3000000000. too large.jpg"), {}},
        {QStringLiteral("7.no space.jpg"), {}},
        {QStringLiteral(".0123456789abcdef.1.part"), partial},
    };
    for (const auto &file : files) {
        const QString path = QDir(m_dir).filePath(file.first);
        writeFile(path, "bytes");
        if (!file.second.isEmpty() &&
            ::setxattr(QFile::encodeName(path).constData(), PartialFile::sourceAttribute(),
                       file.second.constData(), size_t(file.second.size()), 0) != 0)
            QSKIP("This file system keeps no user extended attributes");
    }

    const AlbumFiles found = ImagePlacement::albumFiles(m_dir);
    QCOMPARE(found.highestNumber, 12);
    QCOMPARE(found.byImage.size(), 3);
    // An image's own file gives its number before its notice does; of its files, the lowest.
    QCOMPARE(found.byImage.value(x).number, 3);
    QVERIFY(found.byImage.value(x).image);
    QCOMPARE(found.byImage.value(y).number, 5);
    QVERIFY(!found.byImage.value(y).image);
    QCOMPARE(found.byImage.value(z).number, 9);
    QVERIFY(found.byImage.value(z).image);
    QVERIFY(!found.byImage.contains(partial));
    QVERIFY(ImagePlacement::albumFiles(m_dir + QStringLiteral("/none")).isEmpty());
}

void TestImageDownload::stalePartialFiles()
{
    QVERIFY(QDir().mkpath(m_dir));
    const QString id = QStringLiteral("0123456789abcdef");
    const QString ended = QStringLiteral(".%1.%2.part").arg(id).arg(endedProcessId());
    const QString legacy = QStringLiteral(".%1.part").arg(id);
    const QString own =
        QStringLiteral(".%1.%2.part").arg(id).arg(QCoreApplication::applicationPid());
    const QString running = QStringLiteral(".%1.%2.part").arg(id).arg(qint64(::getppid()));
    const QStringList strangers = {QStringLiteral(".notours.part"), QStringLiteral("x.part"),
                                   QStringLiteral(".0123456789ABCDEF.1.part"),
                                   QStringLiteral("photo.jpg")};
    for (const QString &name : QStringList{ended, legacy, own, running} + strangers)
        writeFile(QDir(m_dir).filePath(name), "bytes");

    QCOMPARE(ImageDownload::removeStalePartialFiles(m_dir), 2);
    QStringList kept = QStringList{own, running} + strangers;
    kept.sort();
    QCOMPARE(albumFiles(), kept);
    // A folder that does not exist has nothing to remove.
    QCOMPARE(ImageDownload::removeStalePartialFiles(m_dir + QStringLiteral("/none")), 0);
}

void TestImageDownload::receivesIntoEitherKindOfPartialFile_data()
{
    QTest::addColumn<bool>("named");
    QTest::newRow("without a name") << false;
    QTest::newRow("hidden name, where files cannot be unnamed") << true;
}

void TestImageDownload::receivesIntoEitherKindOfPartialFile()
{
    QFETCH(bool, named);
    PartialFile::setUnnamedFiles(!named);
    const auto unnamedAgain = qScopeGuard([] { PartialFile::setUnnamedFiles(true); });
    const QString path = QStringLiteral("/large/a.jpg");
    DemoFault slow;
    slow.dripBytes = 4096;
    slow.dripIntervalMs = kTick;
    m_site.setFault(path, slow);
    const auto clear = qScopeGuard([&] { m_site.clearFault(path); });
    ImageDownload download;
    download.setWatchdogInterval(kTick);
    download.setRetryDelay(kRetryPause);
    QSignalSpy finished(&download, &ImageDownload::finished);
    const RemoteImage image = imageFor(QStringLiteral("a.jpg"), QStringLiteral("either"));
    download.setImage(image, ImageLimits::of(testing::settingsTarget()));
    download.startDownload();

    // While the bytes come, the folder shows the hidden name or nothing at all.
    QTRY_VERIFY_WITH_TIMEOUT(testing::receivedBytes(m_dir) > 0, 5000);
    QCOMPARE(partialFiles(m_dir).size(), named ? 1 : 0);
    QCOMPARE(testing::receivingFiles(m_dir).size(), 1);
    QCOMPARE(QDir(m_dir).entryList(QDir::Files), QStringList());

    QVERIFY(finished.wait(15000));
    QCOMPARE(finished.first().at(1).toBool(), true);
    const QString saved = QDir(m_dir).filePath(QStringLiteral("either.jpg"));
    QCOMPARE(readAll(saved), m_site.fileBytes(path));
    QCOMPARE(albumFiles(), QStringList{QStringLiteral("either.jpg")});
    QCOMPARE(testing::receivingFiles(m_dir), QStringList());
    char tag[64];
    const ssize_t tagSize = ::getxattr(QFile::encodeName(saved).constData(),
                                       PartialFile::sourceAttribute(), tag, sizeof tag);
    if (tagSize < 0 && errno == ENOTSUP)
        QSKIP("This file system keeps no user extended attributes");
    QCOMPARE(QByteArray(tag, int(qMax<ssize_t>(tagSize, 0))), PartialFile::sourceId(image.url));
    QVERIFY(ImageDB::instance()->isImageSuccess(image));
}

void TestImageDownload::replacedPartialIsNeverRenamed()
{
    // On a file system without unnamed files the partial file has a name, and another process
    // (one that never should) puts its own file there: those bytes must never end up under a
    // final name, nor be removed.
    PartialFile::setUnnamedFiles(false);
    const auto unnamedAgain = qScopeGuard([] { PartialFile::setUnnamedFiles(true); });
    const QString path = QStringLiteral("/large/c.jpg");
    DemoFault slow;
    slow.dripBytes = 4096;
    slow.dripIntervalMs = kTick;
    m_site.setFault(path, slow);
    ImageDownload download;
    download.setWatchdogInterval(kTick);
    download.setRetryDelay(kRetryPause);
    QSignalSpy finished(&download, &ImageDownload::finished);
    const RemoteImage image = imageFor(QStringLiteral("c.jpg"), QStringLiteral("replaced"));
    download.setImage(image, ImageLimits::of(testing::settingsTarget()));
    download.startDownload();
    const QString partial = QDir(m_dir).filePath(PartialFile::fileNameFor(image.url));
    QVERIFY(partial.contains(QString::number(QCoreApplication::applicationPid())));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(partial).size() > 0, 5000);
    const QString foreign = QDir(m_dir).filePath(QStringLiteral("foreign"));
    writeFile(foreign, "someone else's bytes");
    QVERIFY(QFile::rename(foreign, partial) ||
            (QFile::remove(partial) && QFile::rename(foreign, partial)));
    m_site.clearFault(path);

    QVERIFY(finished.wait(15000));
    QCOMPARE(finished.first().at(1).toBool(), false);
    QVERIFY2(download.failureReason().contains(QStringLiteral("was replaced or removed")),
             qPrintable(download.failureReason()));
    QCOMPARE(albumFiles(), QStringList{QFileInfo(partial).fileName()});
    QCOMPARE(readAll(partial), QByteArray("someone else's bytes"));
    QVERIFY(!ImageDB::instance()->isImageSuccess(image));
}

void TestImageDownload::staleAndExistingFiles()
{
    ImageDownload download;
    const RemoteImage first = imageFor(QStringLiteral("a.jpg"), QStringLiteral("same"), 1);
    const RemoteImage second = imageFor(QStringLiteral("b.jpg"), QStringLiteral("same"), 2);

    // A partial file an interrupted run of an earlier version left behind for this image:
    // it goes when the album is walked again.
    QVERIFY(QDir().mkpath(m_dir));
    const QByteArray id = PartialFile::sourceId(first.url).left(16);
    writeFile(QDir(m_dir).filePath(QLatin1Char('.') + QString::fromLatin1(id) + ".part"),
              QByteArray(100, 'x'));
    QCOMPARE(ImageDownload::removeStalePartialFiles(m_dir), 1);

    bool result = false;
    QVERIFY(run(download, first, &result));
    QVERIFY(result);
    QVERIFY(run(download, second, &result));
    QVERIFY(result);
    // Named by caption without prefix: the second one of that name is numbered.
    QCOMPARE(readAll(QDir(m_dir).filePath("same.jpg")), m_site.fileBytes("/large/a.jpg"));
    QCOMPARE(readAll(QDir(m_dir).filePath("same(2).jpg")), m_site.fileBytes("/large/b.jpg"));
    QCOMPARE(partialFiles(m_dir), QStringList());

    // With the number prefix too, a file of that name that is not this image's keeps it.
    Config::instance()->setNamePrefix(true);
    writeFile(QDir(m_dir).filePath("3. same.jpg"), "old content");
    QVERIFY(run(download, imageFor(QStringLiteral("c.jpg"), QStringLiteral("same"), 3), &result));
    QVERIFY(result);
    QCOMPARE(readAll(QDir(m_dir).filePath("3. same.jpg")), QByteArray("old content"));
    QCOMPARE(readAll(QDir(m_dir).filePath("3. same(2).jpg")), m_site.fileBytes("/large/c.jpg"));
    QCOMPARE(QDir(m_dir).entryList(QDir::Files | QDir::Hidden).size(), 4);
}

void TestImageDownload::cappedTransferIsNotTooSlow()
{
    // Under the run's rate limit the image comes far slower than MIN_SPEED allows (a watchdog
    // "second" here is 40 ms): the time it waits for its turn is not held against it.
    Config::instance()->setMinSpeed(64 * 1024);
    RateBudget::shared()->setRate(64 * 1024);
    const auto restore = qScopeGuard([] {
        Config::instance()->setMinSpeed(Config::kDefaultMinSpeed);
        RateBudget::shared()->setRate(0);
    });
    ImageDownload download;
    bool result = false;
    QVERIFY(run(download, imageFor(QStringLiteral("a.jpg"), QStringLiteral("capped")), &result));
    QVERIFY2(result, qPrintable(download.failureReason()));
    QCOMPARE(readAll(QDir(m_dir).filePath(QStringLiteral("capped.jpg"))),
             m_site.fileBytes(QStringLiteral("/large/a.jpg")));
    QCOMPARE(m_site.requestsFor(QStringLiteral("/large/a.jpg")).size(), 1);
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
    // The user is told where and why.
    QVERIFY2(download.failureReason().contains(QDir(m_dir).filePath("file/sub")),
             qPrintable(download.failureReason()));
    QVERIFY2(download.failureReason().contains(
                 QStringLiteral("%1 is a file, not a folder").arg(QDir(m_dir).filePath("file"))),
             qPrintable(download.failureReason()));
}

void TestImageDownload::folderRemovedMeanwhileIsMadeAgain()
{
    // The worker looks at an album's folder with its first image; the user removes it before
    // the next one comes.
    ImageDownload download;
    bool result = false;
    QVERIFY(run(download, imageFor(QStringLiteral("a.jpg"), QStringLiteral("first"), 1), &result));
    QVERIFY(result);
    QVERIFY(QDir(m_dir).removeRecursively());
    QVERIFY(run(download, imageFor(QStringLiteral("b.jpg"), QStringLiteral("second"), 2), &result));
    QVERIFY2(result, qPrintable(download.failureReason()));
    QCOMPARE(albumFiles(), QStringList{QStringLiteral("second.jpg")});
    QCOMPARE(readAll(QDir(m_dir).filePath(QStringLiteral("second.jpg"))),
             m_site.fileBytes(QStringLiteral("/large/b.jpg")));
}

void TestImageDownload::writeErrorGivesItsReason()
{
    // A disk that fills up mid-file, as root too: files of this process may not grow past
    // a few kilobytes for a moment (and the signal that would end it is ignored).
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 20000;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    ImageDownload download;
    bool result = true;
    const bool ended =
        run(download, imageFor(QStringLiteral("a.jpg"), QStringLiteral("full")), &result);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    QVERIFY(ended);
    QVERIFY(!result);
    const QString reason = download.failureReason();
    QVERIFY2(
        reason.contains(
            QStringLiteral("Cannot write in the folder %1: %2").arg(m_dir, qt_error_string(EFBIG))),
        qPrintable(reason));
    QCOMPARE(albumFiles(), QStringList());
}

void TestImageDownload::finalNameCannotBeWritten()
{
    // The image's own name from before (its tag says so) is replaced; here it cannot be.
    Config::instance()->setNamePrefix(true);
    const QString blocker = QDir(m_dir).filePath(QStringLiteral("1. blocked.jpg"));
    QVERIFY(QDir().mkpath(blocker));
    QVERIFY(QDir(blocker).mkpath(QStringLiteral("keep")));
    const RemoteImage image = imageFor(QStringLiteral("a.jpg"), QStringLiteral("blocked"));
    const QByteArray id = PartialFile::sourceId(image.url);
    if (::setxattr(QFile::encodeName(blocker).constData(), PartialFile::sourceAttribute(),
                   id.constData(), size_t(id.size()), 0) != 0)
        QSKIP("This file system keeps no user extended attributes");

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
    slow.dripBytes = 2048;
    slow.dripIntervalMs = 30;
    m_site.setFault("/large/c.jpg", slow);
    download.setWatchdogInterval(kTick);
    download.setImage(imageFor(QStringLiteral("c.jpg"), QStringLiteral("stopped")),
                      ImageLimits::of(testing::settingsTarget()));
    download.startDownload();
    QTRY_VERIFY_WITH_TIMEOUT(testing::receivedBytes(m_dir) > 0, 5000);
    download.stop();
    QVERIFY(m_log->contains(QStringLiteral("Stop finish.")));
    QTRY_VERIFY(m_log->contains(QStringLiteral("abort")));
    QTest::qWait(10 * kTick);
    QCOMPARE(finished.size(), 0);
    QVERIFY(download.isFinished());
    QCOMPARE(QDir(m_dir).entryList(QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(testing::receivingFiles(m_dir), QStringList());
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
