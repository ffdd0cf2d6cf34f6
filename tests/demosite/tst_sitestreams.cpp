// Bodies the demo site makes while it sends them: endless answers, files of any
// size, gzip and gzip bombs, and the paced "home line". Read off raw sockets.
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryFile>

#include "DemoSite.h"
#include "RawHttp.h"
#include "common/ProcessMemory.h"
#include "common/TestEnvironment.h"

using namespace rawhttp;

namespace {

const QString userId = QStringLiteral("1111111111");

SiteModel streamSite()
{
    DemoAlbum album;
    album.title = QStringLiteral("大文件");
    for (const ImageFormat format : {ImageFormat::Jpeg, ImageFormat::Png, ImageFormat::Gif}) {
        DemoImage image;
        image.file = QStringLiteral("big.") + imageFormatSuffix(format);
        image.format = format;
        image.width = 90;
        image.height = 60;
        album.images.append(image);
    }
    SiteModel site;
    site.users.append(DemoUser{userId, QStringLiteral("测试"), {album}});
    return site;
}

QByteArray sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QString programPath()
{
    return QCoreApplication::applicationDirPath() +
           QStringLiteral("/../tools/demosite/pavona-demo-site");
}

} // namespace

class TestSiteStreams : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void endlessBodies_data();
    void endlessBodies();
    void largeFiles_data();
    void largeFiles();
    void largeFileRanges();
    void largePage();
    void gzipFollowsAcceptEncoding_data();
    void gzipFollowsAcceptEncoding();
    void gzipBombs_data();
    void gzipBombs();
    void forcedEncodings_data();
    void forcedEncodings();
    void chunkedFiles_data();
    void chunkedFiles();
    void genericTypesSendTheFile();
    void lineProfilePacesEachConnection();
    void executableStaysSmall();

private:
    DemoSite m_site;
};

void TestSiteStreams::initTestCase()
{
    QVERIFY(m_site.listen());
}

void TestSiteStreams::init()
{
    m_site.setSite(streamSite());
    m_site.setLineProfile(0, 0);
}

void TestSiteStreams::endlessBodies_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("noContentLength");
    QTest::newRow("image, chunked") << QStringLiteral("/large/big.jpg") << false;
    QTest::newRow("image, until closed") << QStringLiteral("/large/big.png") << true;
    QTest::newRow("cover") << QStringLiteral("/cover/1111111111/1.jpg") << false;
    QTest::newRow("album list") << QStringLiteral("/1111111111/albums") << false;
    QTest::newRow("album page, until closed") << QStringLiteral("/1111111111/albums/1") << true;
}

void TestSiteStreams::endlessBodies()
{
    QFETCH(QString, path);
    QFETCH(bool, noContentLength);
    DemoFault fault;
    fault.endless = true;
    fault.noContentLength = noContentLength;
    m_site.setFault(path, fault);
    const QByteArray plain = m_site.fileBytes(path);

    constexpr qint64 wanted = 24 * 1024 * 1024;
    for (int round = 0; round < 2; ++round) {
        Stream stream;
        QVERIFY(stream.open(m_site.port(), path.toUtf8()));
        QCOMPARE(stream.head().status, 200);
        QVERIFY(!stream.head().hasHeader("Content-Length"));
        QCOMPARE(stream.head().header("Transfer-Encoding"),
                 noContentLength ? QByteArray() : QByteArray("chunked"));
        const QByteArray body = stream.read(wanted);
        QCOMPARE(body.size(), wanted);
        if (!plain.isEmpty()) {
            // An image: the whole real file first, then filler.
            QCOMPARE(body.left(plain.size()), plain);
            QVERIFY(QImage::fromData(body.left(plain.size())).width() > 0);
        } else {
            // A page: its markup, then a comment that never closes.
            const int comment = body.indexOf("<!--");
            QVERIFY(body.startsWith("<!DOCTYPE html>"));
            QVERIFY(body.lastIndexOf("</html>") < comment);
            QVERIFY(!body.mid(comment).contains("-->"));
        }
        // The client walks away mid-body; the next one is served as before.
        stream.close();
    }
    m_site.clearFault(path);
    QCOMPARE(exchange(m_site.port(), path.toUtf8()).status, 200);
}

void TestSiteStreams::largeFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("bytes");
    // Sizes around the 65,537-byte comment segments and below the picture itself.
    for (const QString &file :
         {QStringLiteral("big.jpg"), QStringLiteral("big.png"), QStringLiteral("big.gif")}) {
        const QByteArray name = file.toUtf8();
        QTest::newRow(QByteArray(name + " 5 MB").constData()) << file << qint64(5 * 1000 * 1000);
        QTest::newRow(QByteArray(name + " two segments and 2").constData())
            << file << qint64(4000 + 2 * 65537 + 2);
        QTest::newRow(QByteArray(name + " one byte more than the picture").constData())
            << file << qint64(-1);
        QTest::newRow(QByteArray(name + " 100 bytes").constData()) << file << qint64(100);
    }
}

void TestSiteStreams::largeFiles()
{
    QFETCH(QString, file);
    QFETCH(qint64, bytes);
    const QString path = QStringLiteral("/large/") + file;
    const QByteArray picture = m_site.fileBytes(path);
    if (bytes < 0)
        bytes = picture.size() + 1;
    DemoFault fault;
    fault.bodyBytes = bytes;
    m_site.setFault(path, fault);

    const RawAnswer answer = exchange(m_site.port(), path.toUtf8(), {}, 3000);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.header("Content-Length"), QByteArray::number(bytes));
    QCOMPARE(qint64(answer.body.size()), bytes);
    QCOMPARE(sha256Hex(answer.body), m_site.largeBodySha256(path, bytes));
    if (bytes >= picture.size()) {
        // Still the same picture, only longer.
        const QImage decoded = QImage::fromData(answer.body);
        QCOMPARE(decoded.size(), QSize(90, 60));
        QCOMPARE(decoded, QImage::fromData(picture));
    } else {
        QCOMPARE(answer.body, picture.left(int(bytes)));
    }
    // Made on the fly: the same bytes on every request.
    QCOMPARE(sha256Hex(exchange(m_site.port(), path.toUtf8(), {}, 3000).body),
             sha256Hex(answer.body));
}

void TestSiteStreams::largeFileRanges()
{
    const QString path = QStringLiteral("/large/big.jpg");
    constexpr qint64 size = qint64(3) * 1024 * 1024 * 1024; // three GiB, never made whole
    DemoFault fault;
    fault.bodyBytes = size;
    m_site.setFault(path, fault);
    const QByteArray picture = m_site.fileBytes(path);

    const RawAnswer tail = exchange(m_site.port(), path.toUtf8(), "Range: bytes=-1000\r\n");
    QCOMPARE(tail.status, 206);
    QCOMPARE(tail.header("Content-Range"), "bytes " + QByteArray::number(size - 1000) + '-' +
                                               QByteArray::number(size - 1) + '/' +
                                               QByteArray::number(size));
    // The picture's own end comes last: the JPEG stays whole.
    QCOMPARE(tail.body, picture.right(1000));

    const RawAnswer middle =
        exchange(m_site.port(), path.toUtf8(), "RANGE: bytes=2147483640-2147483659\r\n");
    QCOMPARE(middle.status, 206);
    QCOMPARE(middle.body.size(), 20);
    QCOMPARE(middle.header("Content-Length"), QByteArray("20"));

    QCOMPARE(
        exchange(m_site.port(), path.toUtf8(), "Range: bytes=" + QByteArray::number(size) + "-\r\n")
            .status,
        416);
    fault.ignoreRange = true;
    fault.stallAfter = 1000;
    m_site.setFault(path, fault);
    const RawAnswer ignored = exchange(m_site.port(), path.toUtf8(), "Range: bytes=10-\r\n", 300);
    QCOMPARE(ignored.status, 200);
    QCOMPARE(ignored.header("Content-Length"), QByteArray::number(size));
    QCOMPARE(ignored.body.size(), 1000);
    QVERIFY(ignored.body.startsWith(picture.left(2)));
}

void TestSiteStreams::largePage()
{
    const QByteArray path = "/1111111111/albums";
    const QByteArray page = exchange(m_site.port(), path).body;
    DemoFault fault;
    fault.bodyBytes = 3 * 1000 * 1000 + 1;
    m_site.setFault(QString::fromLatin1(path), fault);
    const RawAnswer answer = exchange(m_site.port(), path, {}, 3000);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.body.size(), 3 * 1000 * 1000 + 1);
    QVERIFY(answer.body.startsWith(page));
    QVERIFY(answer.body.endsWith("-->\n"));
    QCOMPARE(answer.body.count("-->"), 1);
}

void TestSiteStreams::gzipFollowsAcceptEncoding_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("compressed");
    const QString image = QStringLiteral("/large/big.png");
    const QString page = QStringLiteral("/1111111111/albums/1");
    QTest::newRow("image, gzip and deflate")
        << image << QByteArray("Accept-Encoding: gzip, deflate\r\n") << true;
    QTest::newRow("image, identity")
        << image << QByteArray("Accept-Encoding: identity\r\n") << false;
    QTest::newRow("image, no header") << image << QByteArray() << false;
    QTest::newRow("image, gzip refused")
        << image << QByteArray("Accept-Encoding: gzip;q=0, identity\r\n") << false;
    // Compression makes the answer whole: a range asks for decoded offsets.
    QTest::newRow("image, range") << image
                                  << QByteArray("Accept-Encoding: gzip\r\nRange: bytes=100-\r\n")
                                  << true;
    QTest::newRow("page, gzip") << page << QByteArray("accept-encoding: GZIP\r\n") << true;
    QTest::newRow("page, identity") << page << QByteArray("Accept-Encoding: identity\r\n") << false;
}

void TestSiteStreams::gzipFollowsAcceptEncoding()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, request);
    QFETCH(bool, compressed);
    const QByteArray plain = exchange(m_site.port(), path.toUtf8()).body;
    DemoFault fault;
    fault.gzip = true;
    m_site.setFault(path, fault);

    const RawAnswer answer = exchange(m_site.port(), path.toUtf8(), request);
    QCOMPARE(answer.header("Content-Length"), QByteArray::number(answer.body.size()));
    QCOMPARE(answer.header("Vary"), QByteArray("Accept-Encoding"));
    if (!compressed) {
        QCOMPARE(answer.status, request.contains("Range") ? 206 : 200);
        QVERIFY(!answer.hasHeader("Content-Encoding"));
        QCOMPARE(answer.body, plain);
        return;
    }
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.header("Content-Encoding"), QByteArray("gzip"));
    QVERIFY(!answer.hasHeader("Content-Range"));
    QVERIFY(answer.body.startsWith("\x1f\x8b"));
    const Inflated inflated = inflateGzip(answer.body);
    QVERIFY(inflated.complete);
    QCOMPARE(inflated.start, plain);
}

void TestSiteStreams::gzipBombs_data()
{
    QTest::addColumn<qint64>("zeros");
    // Around the 258-byte repeats and the bits that do not fill a byte.
    for (const qint64 zeros : {qint64(0), qint64(1), qint64(2), qint64(258), qint64(259),
                               qint64(260), qint64(1031), qint64(1033), qint64(1000000)})
        QTest::newRow(QByteArray::number(zeros).constData()) << zeros;
    QTest::newRow("256 MiB + 7") << (qint64(1) << 28) + 7;
}

void TestSiteStreams::gzipBombs()
{
    QFETCH(qint64, zeros);
    const QString path = QStringLiteral("/large/big.gif");
    DemoFault fault;
    fault.gzipBomb = zeros;
    m_site.setFault(path, fault);
    // Whatever the client says it accepts.
    const RawAnswer answer =
        exchange(m_site.port(), path.toUtf8(), "Accept-Encoding: identity\r\n", 3000);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.header("Content-Encoding"), QByteArray("gzip"));
    QCOMPARE(answer.header("Content-Type"), QByteArray("image/gif"));
    QCOMPARE(answer.header("Content-Length"), QByteArray::number(answer.body.size()));
    const Inflated inflated = inflateGzip(answer.body);
    QVERIFY(inflated.complete);
    QCOMPARE(inflated.size, zeros);
    QVERIFY(inflated.allZero);
    // About a thousandth on the wire, after a head and tail of some 100 bytes.
    QVERIFY2(answer.body.size() <= 120 + zeros / 1000,
             QByteArray::number(answer.body.size()).constData());
}

void TestSiteStreams::forcedEncodings_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("encoding");
    const QString image = QStringLiteral("/large/big.jpg");
    QTest::newRow("image, gzip") << image << QByteArray("gzip");
    QTest::newRow("image, deflate") << image << QByteArray("deflate");
    QTest::newRow("page, deflate")
        << QStringLiteral("/1111111111/albums/1") << QByteArray("deflate");
}

void TestSiteStreams::forcedEncodings()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, encoding);
    const QByteArray plain = exchange(m_site.port(), path.toUtf8()).body;
    DemoFault fault;
    fault.encoding = encoding;
    m_site.setFault(path, fault);

    // Whatever the client asks for, ranges included.
    const RawAnswer answer = exchange(m_site.port(), path.toUtf8(),
                                      "Accept-Encoding: identity\r\nRange: bytes=100-\r\n");
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.header("Content-Encoding"), encoding);
    QCOMPARE(answer.header("Content-Length"), QByteArray::number(answer.body.size()));
    QVERIFY(!answer.hasHeader("Content-Range"));
    if (encoding == "gzip") {
        const Inflated inflated = inflateGzip(answer.body);
        QVERIFY(inflated.complete);
        QCOMPARE(inflated.start, plain);
        return;
    }
    // HTTP's deflate: the zlib format, its header first.
    QVERIFY((quint8(answer.body.at(0)) << 8 | quint8(answer.body.at(1))) % 31 == 0);
    uLongf size = uLongf(plain.size());
    QByteArray inflated(int(size), Qt::Uninitialized);
    QCOMPARE(uncompress(reinterpret_cast<Bytef *>(inflated.data()), &size,
                        reinterpret_cast<const Bytef *>(answer.body.constData()),
                        uLong(answer.body.size())),
             Z_OK);
    QCOMPARE(inflated.left(int(size)), plain);
}

void TestSiteStreams::chunkedFiles_data()
{
    QTest::addColumn<qint64>("closeAfter");
    QTest::newRow("whole, with its last chunk") << qint64(-1);
    QTest::newRow("broken off, without it") << qint64(500);
}

void TestSiteStreams::chunkedFiles()
{
    QFETCH(qint64, closeAfter);
    const QString path = QStringLiteral("/large/big.png");
    const QByteArray plain = exchange(m_site.port(), path.toUtf8()).body;
    DemoFault fault;
    fault.chunked = true;
    fault.closeAfter = closeAfter;
    m_site.setFault(path, fault);

    const RawAnswer answer = exchange(m_site.port(), path.toUtf8());
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.header("Transfer-Encoding"), QByteArray("chunked"));
    QVERIFY(!answer.hasHeader("Content-Length"));
    QCOMPARE(answer.body.endsWith("\r\n0\r\n\r\n"), closeAfter < 0);
    // The chunks, taken apart, hold the file (or as much of it as was sent).
    QByteArray body;
    for (int at = 0;;) {
        const int lineEnd = answer.body.indexOf("\r\n", at);
        if (lineEnd < 0)
            break;
        bool ok = false;
        const int size = answer.body.mid(at, lineEnd - at).toInt(&ok, 16);
        QVERIFY(ok);
        if (size == 0)
            break;
        body += answer.body.mid(lineEnd + 2, size);
        at = lineEnd + 2 + size + 2;
        if (at > answer.body.size())
            break;
    }
    QCOMPARE(body, closeAfter < 0 ? plain : plain.left(int(closeAfter)));
}

void TestSiteStreams::genericTypesSendTheFile()
{
    // A content network names files by a type that says nothing; other types get the page.
    const QString path = QStringLiteral("/large/big.gif");
    const QByteArray plain = exchange(m_site.port(), path.toUtf8()).body;
    for (const QByteArray &type : {QByteArray("application/octet-stream"),
                                   QByteArray("binary/octet-stream"), QByteArray("text/plain")}) {
        DemoFault fault;
        fault.contentType = type;
        m_site.setFault(path, fault);
        const RawAnswer answer = exchange(m_site.port(), path.toUtf8());
        QCOMPARE(answer.header("Content-Type"), type);
        if (type.startsWith("text/"))
            QVERIFY(answer.body.contains("<html>"));
        else
            QCOMPARE(answer.body, plain);
    }
}

void TestSiteStreams::lineProfilePacesEachConnection()
{
    // 600,000 bytes at 2,000,000 bytes a second take 300 ms after a 100 ms wait,
    // on each of two connections at once.
    const QString path = QStringLiteral("/large/big.jpg");
    DemoFault fault;
    fault.bodyBytes = 600000;
    m_site.setFault(path, fault);
    m_site.setLineProfile(2000000, 100);

    Stream first;
    Stream second;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(first.open(m_site.port(), path.toUtf8()));
    const qint64 headMs = clock.elapsed();
    QVERIFY(second.open(m_site.port(), path.toUtf8()));
    QCOMPARE(first.read(600000).size(), 600000);
    QCOMPARE(second.read(600000).size(), 600000);
    const qint64 totalMs = clock.elapsed();
    m_site.setLineProfile(0, 0);
    QVERIFY2(headMs >= 95, QByteArray::number(headMs).constData());
    QVERIFY2(totalMs >= 370 && totalMs < 1500, QByteArray::number(totalMs).constData());

    // Off again: the same file at once.
    clock.restart();
    QCOMPARE(exchange(m_site.port(), path.toUtf8()).body.size(), 600000);
    QVERIFY2(clock.elapsed() < 300, QByteArray::number(clock.elapsed()).constData());
}

void TestSiteStreams::executableStaysSmall()
{
    if (!QFileInfo(programPath()).isExecutable())
        QSKIP("pavona-demo-site is not built next to the tests");
    testing::ScopedWorkingFolder folder;
    QFile description(folder.filePath(QStringLiteral("site.json")));
    QVERIFY(description.open(QIODevice::WriteOnly));
    description.write(R"({"users": [{"id": "1111111111", "albums": [{"images": [
        {"file": "two.jpg", "fault": {"bodyBytes": 2147483648}},
        {"file": "endless.jpg", "fault": {"endless": true}},
        {"file": "bomb.jpg", "fault": {"gzipBomb": 4294967296}}]}]}]})");
    description.close();

    QProcess process;
    process.start(programPath(), {QStringLiteral("--port"), QStringLiteral("0"),
                                  QStringLiteral("--site"), description.fileName()});
    QVERIFY(process.waitForStarted(5000));
    QByteArray output;
    while (!output.contains("listening on") && process.waitForReadyRead(10000))
        output += process.readAll();
    const int colon = output.lastIndexOf(':');
    const quint16 port = quint16(output.mid(colon + 1).split('/').first().toUInt());
    QVERIFY2(port != 0, output.constData());

    // A reader that takes 64 MiB of each and then stops reading: the server
    // must neither build the body ahead nor buffer what the reader leaves.
    constexpr qint64 taken = 64 * 1024 * 1024;
    Stream two;
    QVERIFY(two.open(port, "/large/two.jpg"));
    QCOMPARE(two.head().header("Content-Length"), QByteArray("2147483648"));
    QCOMPARE(two.read(taken).size(), taken);
    Stream endless;
    QVERIFY(endless.open(port, "/large/endless.jpg"));
    QCOMPARE(endless.read(taken).size(), taken);
    const RawAnswer bomb = exchange(port, "/large/bomb.jpg", {}, 3000);
    QVERIFY(bomb.body.size() > 4000000 && bomb.body.size() < 4300000);
    QCOMPARE(bomb.header("Content-Length"), QByteArray::number(bomb.body.size()));
    QTest::qWait(300);
    const qint64 peakKiB = testing::peakMemoryKiB(process.processId());
    QVERIFY2(peakKiB > 0 && peakKiB < 80 * 1024, QByteArray::number(peakKiB).constData());

    two.close();
    endless.close();
    process.terminate();
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), 0);
}

PAVONA_TEST_MAIN(TestSiteStreams)
#include "tst_sitestreams.moc"
