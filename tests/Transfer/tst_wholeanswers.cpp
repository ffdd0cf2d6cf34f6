#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include "Common/Config.h"
#include "Database/ImageDB.h"
#include "Transfer/ImageDownload.h"
#include "common/CaptureAppender.h"
#include "common/ImageBytes.h"
#include "common/RunTargets.h"
#include "common/ScriptedServer.h"
#include "common/TestCa.h"
#include "common/TestEnvironment.h"

namespace {

using testing::ScriptedServer;
namespace ib = testing::imagebytes;

constexpr int kTick = 40;
constexpr int kRetryPause = 30;

// A JPEG of exactly 50,000 bytes.
const QByteArray &image()
{
    static const QByteArray bytes = ib::jpeg(QByteArray(50000 - 32, 's'));
    return bytes;
}

// One answer: what goes out, then how the connection ends.
struct Answer
{
    enum End { Open, Close, Cut };
    QByteArray head;
    QByteArray body;
    End end = Open;
};

// The answer to the request of this number (from 1) with this Range header.
using Script = std::function<Answer(int number, const QByteArray &range)>;

struct Row
{
    Script script;
    bool tls = false;
    // Empty: the image fails.
    QByteArray saved;
    QString reason;
    // The Range headers of the first requests, in their order ("" for none).
    QList<QByteArray> ranges;
    int requests = -1; // -1: not checked
};

QByteArray chunked(const QByteArray &body)
{
    QByteArray out;
    for (int at = 0; at < body.size(); at += 7000) {
        const QByteArray piece = body.mid(at, 7000);
        out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

Answer whole(const QByteArray &type = "image/jpeg")
{
    return {"HTTP/1.1 200 OK\r\nContent-Type: " + type +
                "\r\nContent-Length: " + QByteArray::number(image().size()) + "\r\n\r\n",
            image(), Answer::Open};
}

// The first half of the image under a length of all of it, then the connection breaks.
Answer brokenHalf()
{
    Answer answer = whole();
    answer.body = image().left(25000);
    answer.end = Answer::Close;
    return answer;
}

Answer part(qint64 first, qint64 last, const QByteArray &total)
{
    const QByteArray body = image().mid(int(first), int(last - first + 1));
    return {"HTTP/1.1 206 Partial Content\r\nContent-Type: image/jpeg\r\nContent-Range: bytes " +
                QByteArray::number(first) + '-' + QByteArray::number(last) + '/' + total +
                "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n",
            body, Answer::Open};
}

Row row(Script script, const QByteArray &saved, const QString &reason,
        const QList<QByteArray> &ranges = {}, int requests = -1, bool tls = false)
{
    Row r;
    r.script = std::move(script);
    r.saved = saved;
    r.reason = reason;
    r.ranges = ranges;
    r.requests = requests;
    r.tls = tls;
    return r;
}

} // namespace

Q_DECLARE_METATYPE(Row)

// Each rule of a whole image against a server that sends exactly that answer, over the wire.
class TestWholeAnswers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup() { m_log->dumpIfFailed(); }
    void answers_data();
    void answers();

private:
    QTemporaryDir m_saveRoot;
    QString m_dir;
    int m_number = 0;
    testing::CaptureAppender *m_log = nullptr;
};

void TestWholeAnswers::initTestCase()
{
    qRegisterMetaType<Row>();
    m_log = testing::CaptureAppender::install();
    QVERIFY(m_saveRoot.isValid());
    Config::instance()->setWaitTime(5);
    Config::instance()->setRetryTimes(3);
    Config::instance()->setNamePrefix(false);
    Config::instance()->setNameType(0);
    QVERIFY(ImageDB::instance());
    testing::TestCa &ca = testing::TestCa::instance();
    QVERIFY2(ca.isValid(), qPrintable(ca.errorText()));
    ca.trust();
}

void TestWholeAnswers::init()
{
    m_dir = m_saveRoot.filePath(QStringLiteral("album%1").arg(++m_number));
    m_log->clear();
}

void TestWholeAnswers::answers_data()
{
    QTest::addColumn<Row>("row");
    const QByteArray &jpeg = image();
    const QByteArray none;

    QTest::newRow("a length, all of it")
        << row([](int, const QByteArray &) { return whole(); }, jpeg, QString(), {""}, 1);
    QTest::newRow("resumed: a part of unknown total starts the image over") << row(
        [](int number, const QByteArray &range) {
            if (number == 1)
                return brokenHalf();
            if (!range.isEmpty())
                return part(25000, 25099, "*");
            return whole();
        },
        jpeg, QString(), {"", "bytes=25000-", ""}, 3);
    QTest::newRow("resumed: a part of the image's size is appended") << row(
        [](int number, const QByteArray &) {
            return number == 1 ? brokenHalf() : part(25000, 49999, "50000");
        },
        jpeg, QString(), {"", "bytes=25000-"}, 2);
    QTest::newRow("resumed: a part of an image of another size starts it over") << row(
        [](int number, const QByteArray &range) {
            if (number == 1)
                return brokenHalf();
            return range.isEmpty() ? whole() : part(25000, 49999, "60000");
        },
        jpeg, QString(), {"", "bytes=25000-", ""}, 3);
    QTest::newRow("a part nobody asked for is never kept")
        << row([](int, const QByteArray &) { return part(0, 999, "*"); }, none,
               "although all of it was asked for", {"", "", "", "", ""}, 5);
    QTest::newRow("a transfer coding not asked for, decoded") << row(
        [](int, const QByteArray &) {
            return Answer{"HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n"
                          "Transfer-Encoding: deflate, chunked\r\n\r\n",
                          chunked(qCompress(image()).mid(4)), Answer::Open};
        },
        jpeg, QString(), {""}, 1);
    QTest::newRow("a transfer coding the program does not read, refused by name") << row(
        [](int, const QByteArray &) {
            return Answer{"HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n"
                          "Transfer-Encoding: compress, chunked\r\n\r\n",
                          chunked("not really"), Answer::Open};
        },
        none, "Transfer-Encoding: compress", {""}, 1);
    QTest::newRow("no length, whole when the connection closes") << row(
        [](int, const QByteArray &) {
            return Answer{"HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n\r\n", image(),
                          Answer::Close};
        },
        jpeg, QString(), {""}, 1);
    QTest::newRow("no length, a clean close half way: cut short") << row(
        [](int, const QByteArray &) {
            return Answer{"HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n\r\n",
                          image().left(25000), Answer::Close};
        },
        none, "the image was cut short: 25000 bytes", {"", "", "", "", ""}, 5);
    QTest::newRow("chunked, the image stops before its end") << row(
        [](int, const QByteArray &) {
            return Answer{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                          chunked(image().left(30000)), Answer::Open};
        },
        none, "the image was cut short: 30000 bytes", {}, 5);
    QTest::newRow("a length that holds only part of the image") << row(
        [](int, const QByteArray &) {
            return Answer{"HTTP/1.1 200 OK\r\nContent-Length: 30000\r\n\r\n", image().left(30000),
                          Answer::Open};
        },
        none, "the image was cut short: 30000 bytes", {}, 5);
    QTest::newRow("no length, a format the program cannot walk") << row(
        [](int, const QByteArray &) {
            return Answer{"HTTP/1.1 200 OK\r\nContent-Type: image/x-icon\r\n\r\n",
                          QByteArray(3000, '\x7f'), Answer::Close};
        },
        none, "cannot be proven whole", {}, 5);
    QTest::newRow("a header line of 9 KiB") << row(
        [](int, const QByteArray &) {
            Answer answer = whole();
            answer.head.insert(17, "X-Padding: " + QByteArray(9 * 1024, 'p') + "\r\n");
            return answer;
        },
        jpeg, QString(), {""}, 1);
    QTest::newRow("a redirect loop fails at once") << row(
        [](int, const QByteArray &) {
            return Answer{"HTTP/1.1 302 Found\r\nLocation: /i.jpg\r\nContent-Length: "
                          "0\r\n\r\n",
                          QByteArray(), Answer::Open};
        },
        none, "Redirected in a loop", {""}, 1);
    QTest::newRow("a redirect to a file is refused") << row(
        [](int, const QByteArray &) {
            return Answer{"HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\n"
                          "Content-Length: 0\r\n\r\n",
                          QByteArray(), Answer::Open};
        },
        none, "file:///etc/passwd, which is not an http or https address: refused", {""}, 1);

    QTest::newRow("TLS: an image")
        << row([](int, const QByteArray &) { return whole(); }, jpeg, QString(), {""}, 1, true);
    QTest::newRow("TLS: resumed") << row(
        [](int number, const QByteArray &) {
            return number == 1 ? brokenHalf() : part(25000, 49999, "50000");
        },
        jpeg, QString(), {"", "bytes=25000-"}, 2, true);
    QTest::newRow("TLS: no length, closed with the closure alert") << row(
        [](int, const QByteArray &) {
            return Answer{"HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n\r\n", image(),
                          Answer::Close};
        },
        jpeg, QString(), {""}, 1, true);
    QTest::newRow("TLS: no length, cut half way without the closure alert") << row(
        [](int, const QByteArray &) {
            return Answer{"HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n\r\n",
                          image().left(25000), Answer::Cut};
        },
        none, "the image was cut short: 25000 bytes", {}, 5, true);
}

void TestWholeAnswers::answers()
{
    QFETCH(Row, row);
    testing::TestCa &ca = testing::TestCa::instance();
    QList<QByteArray> ranges;
    ScriptedServer server(
        [&](QTcpSocket *socket, const QByteArray &request, int number) {
            const QByteArray range = ScriptedServer::header(request, "Range");
            ranges.append(range);
            const Answer answer = row.script(number, range);
            socket->write(answer.head);
            socket->write(answer.body);
            if (answer.end == Answer::Close)
                ScriptedServer::closeAfterWrites(socket);
            else if (answer.end == Answer::Cut)
                ScriptedServer::cutAfterWrites(socket);
        },
        row.tls ? ca.serverCertificate() : QSslCertificate(), row.tls ? ca.serverKey() : QSslKey());

    RemoteImage remote;
    remote.index_in_album = 1;
    remote.directory = m_dir;
    remote.url = server.url(QStringLiteral("/i.jpg"));
    ImageDownload download;
    download.setWatchdogInterval(kTick);
    download.setRetryDelay(kRetryPause);
    QSignalSpy finished(&download, &ImageDownload::finished);
    download.setImage(remote, ImageLimits::of(testing::settingsTarget()));
    download.startDownload();
    QVERIFY(finished.wait(20000));
    QTest::qWait(20);
    QCOMPARE(finished.size(), 1);

    const QString saved = QDir(m_dir).filePath(QStringLiteral("i.jpg"));
    if (row.saved.isEmpty()) {
        QCOMPARE(download.result(), false);
        QVERIFY2(download.failureReason().contains(row.reason),
                 qPrintable(download.failureReason()));
        QVERIFY(!QFileInfo::exists(saved));
        QVERIFY(!ImageDB::instance()->isImageSuccess(remote));
    } else {
        QVERIFY2(download.result(), qPrintable(download.failureReason()));
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), row.saved);
    }
    QCOMPARE(QDir(m_dir).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden),
             QStringList());
    if (row.requests >= 0)
        QCOMPARE(ranges.size(), row.requests);
    for (int i = 0; i < row.ranges.size(); ++i)
        QCOMPARE(ranges.value(i), row.ranges.at(i));
}

PAVONA_TEST_MAIN(TestWholeAnswers)
#include "tst_wholeanswers.moc"
