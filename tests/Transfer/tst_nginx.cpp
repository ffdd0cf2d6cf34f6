#include <QDir>
#include <QFile>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

#include "Common/Config.h"
#include "Service/HttpClient.h"
#include "Transfer/ImageControl.h"
#include "Transfer/ImageDownload.h"
#include "common/CaptureAppender.h"
#include "common/ImageBytes.h"
#include "common/ImageRun.h"
#include "common/NginxServer.h"
#include "common/ReceivingFiles.h"
#include "common/RunTargets.h"
#include "common/TestCa.h"
#include "common/TestEnvironment.h"

namespace {

QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(generator.bounded(256));
    return bytes;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// The engine against a real web server: ranges, keep-alive and content types as
// nginx does them.
class TestNginx : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void imagesThroughImageControl();
    void resumesAfterTheServerDropsOut();
    void identityWhereTheServerWouldCompress();
    void http2OverTls();

private:
    QTemporaryDir m_root;
    QTemporaryDir m_save;
    std::unique_ptr<testing::NginxServer> m_nginx;
    testing::CaptureAppender *m_log = nullptr;
};

void TestNginx::initTestCase()
{
    if (!testing::NginxServer::isAvailable())
        QSKIP("nginx is not installed");
    m_log = testing::CaptureAppender::install();
    QVERIFY(m_root.isValid());
    QVERIFY(m_save.isValid());
    const QStringList names = {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.png", "g.gif"};
    for (int i = 0; i < names.size(); ++i) {
        QVERIFY(writeFile(m_root.filePath(QStringLiteral("large/") + names.at(i)),
                          randomBytes(150 * 1024 + i * 7777, quint32(i + 1))));
    }
    QVERIFY(writeFile(m_root.filePath(QStringLiteral("large/gone.html")),
                      "<html><body>removed</body></html>"));
    QVERIFY(writeFile(m_root.filePath(QStringLiteral("slow/big.jpg")),
                      randomBytes(2 * 1024 * 1024, 99)));
    // Compresses well: a client that offers gzip gets a fraction of it.
    QVERIFY(writeFile(m_root.filePath(QStringLiteral("gz/flat.jpg")),
                      testing::imagebytes::jpeg(QByteArray(300 * 1024, 'a'))));

    m_nginx = std::make_unique<testing::NginxServer>(
        m_root.path(), QStringLiteral("location /slow/ { limit_rate 1m; }\n"
                                      "location /gz/ { gzip on; gzip_types image/jpeg; "
                                      "gzip_min_length 1; }"));
    QVERIFY2(m_nginx->start(), qPrintable(m_nginx->errorText()));

    Config::instance()->setWaitTime(5);
    Config::instance()->setRetryTimes(3);
    Config::instance()->setNamePrefix(false);
    Config::instance()->setNameType(0);
}

void TestNginx::cleanup()
{
    if (QTest::currentTestFailed() || qEnvironmentVariableIsSet("DUMP_LOG")) {
        for (const QString &line : m_log->lines())
            std::fprintf(stderr, "%s\n", qPrintable(line));
        if (m_nginx)
            std::fprintf(stderr, "%s\n", qPrintable(m_nginx->errorLog()));
    }
}

void TestNginx::imagesThroughImageControl()
{
    const QString dir = m_save.filePath(QStringLiteral("control"));
    const QStringList names = {"a.jpg", "b.jpg", "c.jpg", "d.jpg",
                               "e.jpg", "f.png", "g.gif", "gone.html"};
    QVector<RemoteImage> images;
    for (int i = 0; i < names.size(); ++i) {
        RemoteImage image;
        image.index_in_album = i + 1;
        image.directory = dir;
        image.url = m_nginx->baseUrl() + QStringLiteral("large/") + names.at(i);
        images.append(image);
    }

    testing::ImageRun run(100, 100);
    run.start(images);
    QVERIFY(run.finishes(20000));
    QCOMPARE(run.control.finishedInRun(), names.size());
    QCOMPARE(run.control.failedInRun(), 0);

    for (const QString &name : names.mid(0, 7)) {
        QVERIFY2(readAll(QDir(dir).filePath(name)) ==
                     readAll(m_root.filePath(QStringLiteral("large/") + name)),
                 qPrintable(name));
    }
    // text/html is the site's notice that the image is gone.
    QVERIFY(!QFileInfo::exists(QDir(dir).filePath(QStringLiteral("gone.html"))));
    QVERIFY(readAll(QDir(dir).filePath(QStringLiteral("gone.html(服务器端已删除).txt")))
                .contains("removed"));
    QVERIFY(QDir(dir).entryList({QStringLiteral("*.part")}, QDir::Hidden).isEmpty());

    const QList<testing::NginxServer::LogEntry> log = m_nginx->accessLog();
    QCOMPARE(log.size(), names.size());
    bool reused = false;
    for (const auto &entry : log) {
        QCOMPARE(entry.status, 200);
        QCOMPARE(entry.range, QStringLiteral("-"));
        reused = reused || entry.connectionRequests > 1;
    }
    // Eight images on five workers: a worker's second image goes over its open connection.
    QVERIFY(reused);
}

void TestNginx::resumesAfterTheServerDropsOut()
{
    const QString dir = m_save.filePath(QStringLiteral("resume"));
    RemoteImage image;
    image.directory = dir;
    image.url = m_nginx->baseUrl() + QStringLiteral("slow/big.jpg");

    ImageDownload download;
    download.setWatchdogInterval(100);
    download.setRetryDelay(300);
    QSignalSpy finished(&download, &ImageDownload::finished);
    download.setImage(image, ImageLimits::of(testing::settingsTarget()));
    download.startDownload();

    // Part of the file is in; the server goes away mid-body and comes back.
    QTRY_VERIFY_WITH_TIMEOUT(testing::receivedBytes(dir) > 256 * 1024, 5000);
    m_nginx->stop();
    QVERIFY2(m_nginx->start(), qPrintable(m_nginx->errorText()));

    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.first().at(1).toBool(), true);
    QVERIFY(readAll(QDir(dir).filePath(QStringLiteral("big.jpg"))) ==
            readAll(m_root.filePath(QStringLiteral("slow/big.jpg"))));
    QVERIFY(m_log->contains(QStringLiteral("Image error. Retry.")));

    bool resumed = false;
    for (const auto &entry : m_nginx->accessLog()) {
        if (entry.uri == QLatin1String("/slow/big.jpg") && entry.status == 206) {
            QVERIFY(entry.range.startsWith(QLatin1String("bytes=")));
            QVERIFY(entry.range.mid(6).chopped(1).toLongLong() > 256 * 1024);
            QCOMPARE(entry.bytesSent, 2 * 1024 * 1024 - entry.range.mid(6).chopped(1).toLongLong());
            resumed = true;
        }
    }
    QVERIFY(resumed);
}

void TestNginx::identityWhereTheServerWouldCompress()
{
    // nginx compresses for any client that offers gzip; the image must come as it is, so
    // that Content-Length and ranges count the bytes that are written.
    const QString dir = m_save.filePath(QStringLiteral("identity"));
    RemoteImage image;
    image.directory = dir;
    image.url = m_nginx->baseUrl() + QStringLiteral("gz/flat.jpg");
    ImageDownload download;
    download.setWatchdogInterval(100);
    QSignalSpy finished(&download, &ImageDownload::finished);
    download.setImage(image, ImageLimits::of(testing::settingsTarget()));
    download.startDownload();
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.first().at(1).toBool(), true);
    const QByteArray served = readAll(m_root.filePath(QStringLiteral("gz/flat.jpg")));
    QCOMPARE(readAll(QDir(dir).filePath(QStringLiteral("flat.jpg"))), served);
    bool seen = false;
    for (const auto &entry : m_nginx->accessLog()) {
        if (entry.uri == QLatin1String("/gz/flat.jpg")) {
            QCOMPARE(entry.bytesSent, qint64(served.size()));
            seen = true;
        }
    }
    QVERIFY(seen);
}

void TestNginx::http2OverTls()
{
    // The same folder over https, with a certificate of the test CA: HTTP/2, since nginx offers
    // it, every image on one connection kept from image to image.
    testing::TestCa &ca = testing::TestCa::instance();
    QVERIFY2(ca.isValid(), qPrintable(ca.errorText()));
    ca.trust();
    testing::NginxServer nginx(m_root.path());
    nginx.setTls(ca.serverCertificatePath(), ca.serverKeyPath());
    QVERIFY2(nginx.start(), qPrintable(nginx.errorText()));
    QVERIFY(nginx.baseUrl().startsWith(QLatin1String("https://")));

    const QString dir = m_save.filePath(QStringLiteral("http2"));
    const QStringList names = {"a.jpg", "f.png", "g.gif"};
    ImageDownload download;
    download.setWatchdogInterval(100);
    for (int i = 0; i < names.size(); ++i) {
        RemoteImage image;
        image.index_in_album = i + 1;
        image.directory = dir;
        image.url = nginx.baseUrl() + QStringLiteral("large/") + names.at(i);
        QSignalSpy finished(&download, &ImageDownload::finished);
        download.setImage(image, ImageLimits::of(testing::settingsTarget()));
        download.startDownload();
        QVERIFY(finished.wait(10000));
        QVERIFY2(download.result(), qPrintable(download.failureReason()));
        QCOMPARE(readAll(QDir(dir).filePath(names.at(i))),
                 readAll(m_root.filePath(QStringLiteral("large/") + names.at(i))));
    }
    // A resumed request as the workers send it (the header in capitals): HTTP/2 sends header
    // names in lower case, and nginx answers the part asked for.
    HttpClient client;
    QNetworkRequest request(QUrl(nginx.baseUrl() + QStringLiteral("large/a.jpg")));
    request.setRawHeader("RANGE", "bytes=1000-");
    QSignalSpy ended(&client, &HttpClient::finished);
    QByteArray body;
    connect(&client, &HttpClient::readyRead, this, [&] {
        qint64 size = 0;
        while (const char *data = client.readable(&size)) {
            body.append(data, int(size));
            client.skip(size);
        }
    });
    client.get(request);
    QVERIFY(ended.wait(10000));
    QVERIFY2(client.error() == HttpClient::Error::None, qPrintable(client.errorString()));
    QCOMPARE(client.httpVersion(), QByteArray("2"));
    QCOMPARE(client.answer().status, 206);
    QCOMPARE(body, readAll(m_root.filePath(QStringLiteral("large/a.jpg"))).mid(1000));

    const QList<testing::NginxServer::LogEntry> log = nginx.accessLog().mid(0, names.size());
    QCOMPARE(log.size(), names.size());
    for (const auto &entry : log) {
        QCOMPARE(entry.protocol, QStringLiteral("HTTP/2.0"));
        QCOMPARE(entry.connection, log.first().connection);
    }
}

PAVONA_TEST_MAIN(TestNginx)
#include "tst_nginx.moc"
