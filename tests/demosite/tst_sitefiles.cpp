// The demo site's files and the misbehaviour the download engine is tested
// against, read off raw sockets so that every byte and header is visible.
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>

#include "DemoSite.h"
#include "RawHttp.h"
#include "common/TestEnvironment.h"

Q_DECLARE_METATYPE(DemoFault)

namespace {

using rawhttp::exchange;
using rawhttp::RawAnswer;

constexpr int imageBytes = 20000;
const QString faultyFile = QStringLiteral("faulty.jpg");

QByteArray sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

DemoImage image(const QString &file, ImageFormat format, int width, int height, qint64 bytes)
{
    DemoImage result;
    result.file = file;
    result.caption = file;
    result.format = format;
    result.width = width;
    result.height = height;
    result.byteSize = bytes;
    return result;
}

SiteModel oneAlbumSite(const QVector<DemoImage> &images)
{
    DemoAlbum album;
    album.title = QStringLiteral("相册");
    album.images = images;
    SiteModel site;
    site.users.append(DemoUser{QStringLiteral("1111111111"), QStringLiteral("测试"), {album}});
    return site;
}

QJsonArray allImages(const QJsonDocument &manifest)
{
    QJsonArray images;
    for (const QJsonValue &user : manifest.object().value(QStringLiteral("users")).toArray()) {
        for (const QJsonValue &album : user.toObject().value(QStringLiteral("albums")).toArray()) {
            for (const QJsonValue &entry :
                 album.toObject().value(QStringLiteral("images")).toArray())
                images.append(entry);
        }
    }
    return images;
}

} // namespace

class TestSiteFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void ranges_data();
    void ranges();
    void faults_data();
    void faults();
    void faultAppliesToFirstRequestsOnly();
    void stalledConnectionDoesNotBlockOthers();
    void imageFormats_data();
    void imageFormats();
    void unknownPathsAre404();
    void exampleSiteManifestMatchesServedBytes();
    void generatorIsDeterministic();
    void badSiteDescriptions_data();
    void badSiteDescriptions();
    void executableServesUntilTerminated();

private:
    DemoSite m_site;
    QByteArray m_faultyBytes;
};

void TestSiteFiles::initTestCase()
{
    QVERIFY(m_site.listen());
}

void TestSiteFiles::init()
{
    m_site.setSite(oneAlbumSite({image(faultyFile, ImageFormat::Jpeg, 0, 0, imageBytes)}));
    m_faultyBytes = m_site.fileBytes(QStringLiteral("/large/") + faultyFile);
    QCOMPARE(m_faultyBytes.size(), imageBytes);
}

void TestSiteFiles::ranges_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("length");

    QTest::newRow("no range") << QByteArray() << 200 << 0 << imageBytes;
    QTest::newRow("raw RANGE, open end")
        << QByteArray("RANGE: bytes=3000-\r\n") << 206 << 3000 << imageBytes - 3000;
    QTest::newRow("from zero") << QByteArray("Range: bytes=0-\r\n") << 206 << 0 << imageBytes;
    QTest::newRow("closed range") << QByteArray("range: bytes=10-19\r\n") << 206 << 10 << 10;
    QTest::newRow("suffix") << QByteArray("Range: bytes=-50\r\n") << 206 << imageBytes - 50 << 50;
    QTest::newRow("last byte") << QByteArray("RANGE: bytes=19999-\r\n") << 206 << 19999 << 1;
    QTest::newRow("past the end") << QByteArray("RANGE: bytes=20000-\r\n") << 416 << 0 << 0;
    QTest::newRow("other unit") << QByteArray("Range: items=1-2\r\n") << 200 << 0 << imageBytes;
}

void TestSiteFiles::ranges()
{
    QFETCH(QByteArray, header);
    QFETCH(int, status);
    QFETCH(int, first);
    QFETCH(int, length);

    const RawAnswer answer = exchange(m_site.port(), "/large/" + faultyFile.toUtf8(), header);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.body, m_faultyBytes.mid(first, length));
    QCOMPARE(answer.header("Content-Length"), QByteArray::number(length));
    if (status == 206) {
        QCOMPARE(answer.header("Content-Range"), "bytes " + QByteArray::number(first) + '-' +
                                                     QByteArray::number(first + length - 1) +
                                                     "/20000");
    } else if (status == 416) {
        QCOMPARE(answer.header("Content-Range"), QByteArray("bytes */20000"));
    }
}

void TestSiteFiles::faults_data()
{
    QTest::addColumn<DemoFault>("fault");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("offset"); // where the image bytes received start; -1: not the image
    QTest::addColumn<int>("received");
    QTest::addColumn<QByteArray>("contentLength"); // null: no such header
    QTest::addColumn<QByteArray>("contentType");   // null: no such header
    QTest::addColumn<bool>("open");
    QTest::addColumn<int>("minMs");

    const QByteArray full = QByteArray::number(imageBytes);
    const QByteArray jpeg("image/jpeg");
    const QByteArray range("RANGE: bytes=5000-\r\n");
    DemoFault fault;

    QTest::newRow("no fault") << DemoFault() << QByteArray() << 200 << 0 << imageBytes << full
                              << jpeg << false << 0;
    fault = DemoFault();
    fault.delayMs = 300;
    QTest::newRow("delay") << fault << QByteArray() << 200 << 0 << imageBytes << full << jpeg
                           << false << 280;
    fault = DemoFault();
    fault.stallAfter = 1000;
    QTest::newRow("stall") << fault << QByteArray() << 200 << 0 << 1000 << full << jpeg << true
                           << 0;
    QTest::newRow("stall in a range")
        << fault << range << 206 << 5000 << 1000 << QByteArray("15000") << jpeg << true << 0;
    fault = DemoFault();
    fault.closeAfter = 1000;
    QTest::newRow("close") << fault << QByteArray() << 200 << 0 << 1000 << full << jpeg << false
                           << 0;
    fault = DemoFault();
    fault.noContentLength = true;
    QTest::newRow("no length") << fault << QByteArray() << 200 << 0 << imageBytes << QByteArray()
                               << jpeg << false << 0;
    fault = DemoFault();
    fault.contentType = QByteArray("Image/JPEG");
    QTest::newRow("type in mixed case") << fault << QByteArray() << 200 << 0 << imageBytes << full
                                        << QByteArray("Image/JPEG") << false << 0;
    fault.contentType = QByteArray();
    QTest::newRow("no type") << fault << QByteArray() << 200 << 0 << imageBytes << full
                             << QByteArray() << false << 0;
    fault.contentType = QByteArray("text/html");
    QTest::newRow("removed image") << fault << range << 200 << -1 << -1 << QByteArray()
                                   << QByteArray("text/html") << false << 0;
    fault = DemoFault();
    fault.ignoreRange = true;
    QTest::newRow("range ignored")
        << fault << range << 200 << 0 << imageBytes << full << jpeg << false << 0;
    fault = DemoFault();
    fault.status = 404;
    QTest::newRow("404") << fault << QByteArray() << 404 << -1 << -1 << QByteArray()
                         << QByteArray("text/html; charset=utf-8") << false << 0;
    fault.status = 500;
    QTest::newRow("500") << fault << range << 500 << -1 << -1 << QByteArray()
                         << QByteArray("text/html; charset=utf-8") << false << 0;
    fault = DemoFault();
    fault.dripBytes = 4000;
    fault.dripIntervalMs = 60;
    QTest::newRow("drip") << fault << QByteArray() << 200 << 0 << imageBytes << full << jpeg
                          << false << 220;
}

void TestSiteFiles::faults()
{
    QFETCH(DemoFault, fault);
    QFETCH(QByteArray, header);
    QFETCH(int, status);
    QFETCH(int, offset);
    QFETCH(int, received);
    QFETCH(QByteArray, contentLength);
    QFETCH(QByteArray, contentType);
    QFETCH(bool, open);
    QFETCH(int, minMs);

    m_site.setFault(QStringLiteral("/large/") + faultyFile, fault);
    const RawAnswer answer = exchange(m_site.port(), "/large/" + faultyFile.toUtf8(), header, 400);
    QCOMPARE(answer.status, status);
    if (offset >= 0) {
        QCOMPARE(answer.body, m_faultyBytes.mid(offset, received));
    } else {
        QVERIFY(!answer.body.isEmpty());
        QVERIFY(!m_faultyBytes.contains(answer.body.left(64)));
        contentLength = QByteArray::number(answer.body.size());
    }
    QCOMPARE(answer.header("Content-Length"), contentLength);
    QCOMPARE(answer.hasHeader("Content-Length"), !contentLength.isNull());
    QCOMPARE(answer.header("Content-Type"), contentType);
    QCOMPARE(answer.hasHeader("Content-Type"), !contentType.isNull());
    QCOMPARE(answer.open, open);
    QVERIFY2(answer.lastByteMs >= minMs, QByteArray::number(answer.lastByteMs).constData());
    // The small picture in the album page is never touched by the large file's fault.
    QCOMPARE(exchange(m_site.port(), "/small/" + faultyFile.toUtf8()).status, 200);
}

void TestSiteFiles::faultAppliesToFirstRequestsOnly()
{
    // From the site description: the first request fails, the retry succeeds.
    DemoImage described = image(QStringLiteral("once.png"), ImageFormat::Png, 40, 30, 0);
    described.fault.status = 500;
    described.fault.times = 1;
    m_site.setSite(oneAlbumSite({described}));
    QCOMPARE(exchange(m_site.port(), "/large/once.png").status, 500);
    QCOMPARE(exchange(m_site.port(), "/large/once.png").status, 200);
    QCOMPARE(exchange(m_site.port(), "/large/once.png").status, 200);

    // Set from code: setting the fault again starts counting afresh.
    DemoFault twice;
    twice.closeAfter = 10;
    twice.times = 2;
    const QString path = QStringLiteral("/large/once.png");
    m_site.setFault(path, twice);
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(exchange(m_site.port(), path.toUtf8()).body.size(), 10);
        QCOMPARE(exchange(m_site.port(), path.toUtf8()).body.size(), 10);
        QCOMPARE(exchange(m_site.port(), path.toUtf8()).body, m_site.fileBytes(path));
        m_site.setFault(path, twice);
    }
    m_site.setFault(path, DemoFault{});
    m_site.clearFault(path);
    QCOMPARE(exchange(m_site.port(), path.toUtf8()).status, 200);
}

void TestSiteFiles::stalledConnectionDoesNotBlockOthers()
{
    DemoFault stall;
    stall.stallAfter = 100;
    m_site.setFault(QStringLiteral("/large/") + faultyFile, stall);
    QTcpSocket stalled;
    stalled.connectToHost(QHostAddress::LocalHost, m_site.port());
    QVERIFY(stalled.waitForConnected(5000));
    stalled.write("GET /large/" + faultyFile.toUtf8() + " HTTP/1.1\r\nHost: x\r\n\r\n");
    QVERIFY(stalled.waitForReadyRead(5000));

    m_site.clearFault(QStringLiteral("/large/") + faultyFile);
    const RawAnswer other = exchange(m_site.port(), "/large/" + faultyFile.toUtf8());
    QCOMPARE(other.body, m_faultyBytes);
    QCOMPARE(stalled.state(), QAbstractSocket::ConnectedState);
}

void TestSiteFiles::imageFormats_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<QSize>("picture");

    QTest::newRow("jpeg of 3 MiB")
        << int(ImageFormat::Jpeg) << 0 << 0 << 3 * 1024 * 1024 << QSize(160, 120);
    QTest::newRow("jpeg by size") << int(ImageFormat::Jpeg) << 800 << 600 << 0 << QSize(800, 600);
    QTest::newRow("png padded") << int(ImageFormat::Png) << 300 << 200 << 150000 << QSize(300, 200);
    QTest::newRow("png plain") << int(ImageFormat::Png) << 64 << 0 << 0 << QSize(64, 48);
    QTest::newRow("gif plain") << int(ImageFormat::Gif) << 160 << 120 << 0 << QSize(160, 120);
    QTest::newRow("gif padded") << int(ImageFormat::Gif) << 0 << 0 << 70001 << QSize(160, 120);
    // Too little room for a comment: the file stays as encoded.
    QTest::newRow("target below the picture")
        << int(ImageFormat::Jpeg) << 0 << 0 << 10 << QSize(160, 120);
}

void TestSiteFiles::imageFormats()
{
    QFETCH(int, format);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, bytes);
    QFETCH(QSize, picture);

    const QString file = QStringLiteral("picture.") + imageFormatSuffix(ImageFormat(format));
    m_site.setSite(oneAlbumSite({image(file, ImageFormat(format), width, height, bytes)}));
    const QByteArray large = m_site.fileBytes(QStringLiteral("/large/") + file);
    if (bytes > 100)
        QCOMPARE(large.size(), bytes);
    const QImage decoded = QImage::fromData(large);
    QCOMPARE(decoded.size(), picture);
    // The colours survive the round trip, so the picture is not garbage.
    QVERIFY(decoded.pixelColor(0, 0) !=
            decoded.pixelColor(picture.width() - 1, picture.height() - 1));

    const QImage thumbnail = QImage::fromData(m_site.fileBytes(QStringLiteral("/small/") + file));
    QVERIFY(!thumbnail.isNull());
    QCOMPARE(thumbnail.size(), picture.scaled(120, 120, Qt::KeepAspectRatio));

    const char *types[] = {"image/jpeg", "image/png", "image/gif"};
    QCOMPARE(exchange(m_site.port(), "/large/" + file.toUtf8()).header("Content-Type"),
             QByteArray(types[format]));
}

void TestSiteFiles::unknownPathsAre404()
{
    m_site.setSite(oneAlbumSite({image(QStringLiteral("a.jpg"), ImageFormat::Jpeg, 8, 8, 0)}));
    const QList<QByteArray> missing = {"/9999999999/albums",
                                       "/1111111111/albums/2",
                                       "/1111111111/albums/x",
                                       "/large/b.jpg",
                                       "/small/",
                                       "/cover/1111111111/2.jpg",
                                       "/avatar/2222222222.png",
                                       "/1111111111/other"};
    for (const QByteArray &path : missing)
        QVERIFY2(exchange(m_site.port(), path).status == 404, path.constData());
    const QList<QByteArray> present = {"/",
                                       "/1111111111",
                                       "/1111111111/albums/",
                                       "/1111111111/albums/1",
                                       "/cover/1111111111/1.jpg",
                                       "/avatar/1111111111.png",
                                       "/large/a.jpg"};
    for (const QByteArray &path : present)
        QVERIFY2(exchange(m_site.port(), path).status == 200, path.constData());
}

void TestSiteFiles::exampleSiteManifestMatchesServedBytes()
{
    const QString path = QFINDTESTDATA("../../tools/demosite/sites/demo.json");
    QVERIFY(!path.isEmpty());
    QString error;
    QVERIFY2(m_site.loadSiteJson(path, &error), qPrintable(error));

    const QJsonDocument manifest = m_site.manifest();
    const QJsonArray users = manifest.object().value(QStringLiteral("users")).toArray();
    QCOMPARE(users.size(), 2);
    bool twoPages = false;
    bool question = false;
    bool countless = false;
    for (const QJsonValue &user : users) {
        const QString id = user.toObject().value(QStringLiteral("id")).toString();
        QCOMPARE(user.toObject().value(QStringLiteral("albumListUrl")).toString(),
                 m_site.albumListUrl(id));
        for (const QJsonValue &value : user.toObject().value(QStringLiteral("albums")).toArray()) {
            const QJsonObject album = value.toObject();
            twoPages |= album.value(QStringLiteral("images")).toArray().size() > 30;
            question |= album.value(QStringLiteral("question")).toBool();
            countless |= album.value(QStringLiteral("count")).isNull();
            QCOMPARE(album.value(QStringLiteral("url")).toString(),
                     m_site.albumUrl(id, album.value(QStringLiteral("id")).toInt()));
        }
    }
    QVERIFY(twoPages && question && countless);

    const QJsonArray images = allImages(manifest);
    QVERIFY(images.size() >= 40);
    for (int i = 0; i < images.size(); ++i) {
        const QJsonObject entry = images.at(i).toObject();
        const QString file = entry.value(QStringLiteral("file")).toString();
        QCOMPARE(entry.value(QStringLiteral("largeUrl")).toString(), m_site.largeUrl(file));
        const QByteArray bytes = m_site.fileBytes(QStringLiteral("/large/") + file);
        QCOMPARE(qint64(entry.value(QStringLiteral("size")).toDouble()), qint64(bytes.size()));
        QCOMPARE(entry.value(QStringLiteral("sha256")).toString().toLatin1(), sha256Hex(bytes));
        if (i % 10 == 0) {
            const QUrl url(entry.value(QStringLiteral("largeUrl")).toString());
            QCOMPARE(
                sha256Hex(exchange(m_site.port(), url.path(QUrl::FullyEncoded).toLatin1()).body),
                sha256Hex(bytes));
        }
    }
    // The served manifest is the same document.
    const RawAnswer served = exchange(m_site.port(), "/manifest.json");
    QCOMPARE(QJsonDocument::fromJson(served.body), manifest);
}

void TestSiteFiles::generatorIsDeterministic()
{
    GeneratorOptions options;
    options.users = 3;
    options.albumsPerUser = 2;
    options.imagesPerAlbum = 4;
    options.seed = 7;
    options.maxBytes = 40000;
    const SiteModel first = SiteGenerator::generate(options);
    const SiteModel again = SiteGenerator::generate(options);
    QCOMPARE(first.toJson(), again.toJson());
    options.seed = 8;
    QVERIFY(SiteGenerator::generate(options).users.first().id != first.users.first().id);

    QCOMPARE(first.users.size(), 3);
    QSet<QString> ids;
    for (const DemoUser &user : first.users) {
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{10}$")).match(user.id).hasMatch());
        ids.insert(user.id);
        QCOMPARE(user.albums.size(), 2);
        QVERIFY(user.albums.at(0).title != user.albums.at(1).title);
        for (const DemoAlbum &album : user.albums)
            QCOMPARE(album.images.size(), 4);
    }
    QCOMPARE(ids.size(), 3);

    // Same bytes from two independent sites.
    DemoSite other;
    m_site.generateSite(3, 2, 4, 7);
    other.generateSite(3, 2, 4, 7);
    const auto digests = [](const DemoSite &site) {
        QStringList lines;
        for (const QJsonValue &value : allImages(site.manifest())) {
            const QJsonObject entry = value.toObject();
            lines.append(entry.value(QStringLiteral("file")).toString() + QLatin1Char(' ') +
                         entry.value(QStringLiteral("sha256")).toString());
        }
        return lines;
    };
    QCOMPARE(digests(other).size(), 24);
    QCOMPARE(digests(other), digests(m_site));
}

void TestSiteFiles::badSiteDescriptions_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("not an object") << QByteArray("[1, 2]");
    QTest::newRow("short ID") << QByteArray(R"({"users": [{"id": "12345", "nickname": "a"}]})");
    QTest::newRow("duplicate user")
        << QByteArray(R"({"users": [{"id": "1234567890"}, {"id": "1234567890"}]})");
    QTest::newRow("duplicate album")
        << QByteArray(R"({"users": [{"id": "1234567890", "albums": [{"id": 2}, {"id": 2}]}]})");
    QTest::newRow("duplicate file") << QByteArray(
        R"({"users": [{"id": "1234567890", "albums": [{"images": [{"file": "a.jpg"}, {"file": "a.jpg"}]}]}]})");
    QTest::newRow("unknown format") << QByteArray(
        R"({"users": [{"id": "1234567890", "albums": [{"images": [{"format": "bmp"}]}]}]})");
}

void TestSiteFiles::badSiteDescriptions()
{
    QFETCH(QByteArray, json);
    m_site.setSite(oneAlbumSite({image(QStringLiteral("kept.jpg"), ImageFormat::Jpeg, 8, 8, 0)}));
    QString error;
    QVERIFY(!m_site.loadSite(QJsonDocument::fromJson(json), &error));
    QVERIFY(!error.isEmpty());
    // A rejected description leaves the site as it was.
    QCOMPARE(m_site.site().users.value(0).id, QStringLiteral("1111111111"));
}

void TestSiteFiles::executableServesUntilTerminated()
{
    const QString program = QCoreApplication::applicationDirPath() +
                            QStringLiteral("/../tools/demosite/pavona-demo-site");
    if (!QFileInfo(program).isExecutable())
        QSKIP("pavona-demo-site is not built next to the tests");
    testing::ScopedWorkingFolder folder;
    const QString manifestPath = folder.filePath(QStringLiteral("manifest.json"));

    QProcess process;
    process.start(program,
                  {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--generate"),
                   QStringLiteral("2:1:3"), QStringLiteral("--seed"), QStringLiteral("5"),
                   QStringLiteral("--manifest"), manifestPath});
    QVERIFY(process.waitForStarted(5000));
    QStringList lines;
    while (!lines.value(lines.size() - 1).startsWith(QLatin1String("listening on"))) {
        if (!process.canReadLine() && !process.waitForReadyRead(10000))
            break;
        while (process.canReadLine())
            lines.append(QString::fromUtf8(process.readLine()).trimmed());
    }
    QCOMPARE(lines.size(), 3);

    GeneratorOptions options;
    options.users = 2;
    options.albumsPerUser = 1;
    options.imagesPerAlbum = 3;
    options.seed = 5;
    const SiteModel expected = SiteGenerator::generate(options);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(lines.at(i), QStringLiteral("user ") + expected.users.at(i).id + QLatin1Char(' ') +
                                  expected.users.at(i).nickname);
    }
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^listening on http://127\\.0\\.0\\.1:(\\d+)/$"))
            .match(lines.at(2));
    QVERIFY2(match.hasMatch(), qPrintable(lines.at(2)));
    const quint16 port = quint16(match.captured(1).toUInt());

    QFile manifestFile(manifestPath);
    QVERIFY(manifestFile.open(QIODevice::ReadOnly));
    const QJsonArray images = allImages(QJsonDocument::fromJson(manifestFile.readAll()));
    QCOMPARE(images.size(), 6);
    const QJsonObject entry = images.first().toObject();
    const RawAnswer answer =
        exchange(port, "/large/" + entry.value(QStringLiteral("file")).toString().toUtf8());
    QCOMPARE(sha256Hex(answer.body), entry.value(QStringLiteral("sha256")).toString().toLatin1());

    process.terminate();
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

PAVONA_TEST_MAIN(TestSiteFiles)
#include "tst_sitefiles.moc"
