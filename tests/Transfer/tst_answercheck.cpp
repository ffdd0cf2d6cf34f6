#include <QTest>

#include "Transfer/AnswerCheck.h"
#include "common/TestEnvironment.h"

Q_DECLARE_METATYPE(AnswerCheck::Verdict)
Q_DECLARE_METATYPE(AnswerCheck::Resume)

namespace {

using Verdict = AnswerCheck::Verdict;
using Resume = AnswerCheck::Resume;

const QUrl kImageUrl(QStringLiteral("http://img.example/large/a.jpg"));
constexpr qint64 kLimit = 1024 * 1024;

const QByteArray kJpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01", 12);
const QByteArray kPng("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16);
const QByteArray kGif("GIF89a\x10\x00\x10\x00", 10);
const QByteArray kPage("<html><body>gone</body></html>");
const QByteArray kGzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);

QByteArray webp()
{
    return QByteArray("RIFF\x24\x00\x00\x00WEBPVP8 ", 16);
}

QByteArray bmp()
{
    QByteArray bytes("BM\x46\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00", 14);
    return bytes + QByteArray("\x28\x00\x00\x00", 4);
}

// One answer as the table gives it; what it does not name is an ordinary 200 image.
struct Row
{
    int status = 200;
    QByteArray type = "image/jpeg";
    qint64 length = 60000;
    QByteArray encoding;
    QByteArray transfer; // codings other than chunked
    QByteArray range;
    qint64 knownTotal = -1; // the image's size as an earlier answer said it
    bool redirected = false;
    bool slowDown = false;
    qint64 offset = 0; // also the bytes in the file
    QByteArray answerStart = kJpeg;
    QByteArray fileStart;
};

Row row(const std::function<void(Row &)> &edit)
{
    Row r;
    edit(r);
    return r;
}

} // namespace

Q_DECLARE_METATYPE(Row)

// The answer rules, from the facts of an answer to the verdict, without a server.
class TestAnswerCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void verdicts_data();
    void verdicts();
    void endings_data();
    void endings();
    void leadingBytesAreWaitedForOnlyWhereTheyDecide();
};

void TestAnswerCheck::initTestCase()
{
    qRegisterMetaType<Row>();
}

void TestAnswerCheck::verdicts_data()
{
    QTest::addColumn<Row>("answer");
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<bool>("startOver"); // a Retry empties the file
    QTest::addColumn<bool>("endNow");
    QTest::addColumn<Resume>("resume");
    QTest::addColumn<qint64>("expectedTotal");
    QTest::addColumn<bool>("encoded");
    QTest::addColumn<QString>("reason"); // part of it

    const auto add = [](const char *name, const Row &answer, Verdict verdict,
                        Resume resume = Resume::Keep, const QString &reason = QString(),
                        bool startOver = false, bool endNow = false, qint64 total = -1,
                        bool encoded = false) {
        QTest::newRow(name) << answer << verdict << startOver << endNow << resume << total
                            << encoded << reason;
    };
    const Row plain;

    add("an image", plain, Verdict::Use);
    add("the type in capitals", row([](Row &r) { r.type = "Image/JPEG"; }), Verdict::Use);
    add("asked to slow down", row([](Row &r) {
            r.status = 429;
            r.slowDown = true;
            r.offset = 3000;
        }),
        Verdict::SlowedDown);
    add("503 without the service's word is an error", row([](Row &r) { r.status = 503; }),
        Verdict::Retry, Resume::Keep, "HTTP 503");
    add("404", row([](Row &r) { r.status = 404; }), Verdict::Retry, Resume::Keep,
        "HTTP 404 Not Found");
    add("416 to a resumed request: fetched whole next", row([](Row &r) {
            r.status = 416;
            r.offset = 3000;
        }),
        Verdict::Retry, Resume::Keep, "HTTP 416", true);
    add("a status that is no answer", row([](Row &r) { r.status = 304; }), Verdict::Retry,
        Resume::Keep, "Unexpected HTTP status 304");

    add("a page: the notice", row([](Row &r) {
            r.type = "text/html; charset=utf-8";
            r.answerStart = kPage;
        }),
        Verdict::Notice, Resume::StartOver);
    add("a page after a redirect says nothing of the image", row([](Row &r) {
            r.type = "text/html";
            r.answerStart = kPage;
            r.redirected = true;
        }),
        Verdict::Retry, Resume::Keep, "Redirected to http://portal.example/signin");
    add("a page for a resumed request", row([](Row &r) {
            r.type = "text/plain";
            r.answerStart = "removed";
            r.offset = 3000;
        }),
        Verdict::Notice, Resume::StartOver);
    add("no type, bytes of no known kind: an image as ever", row([](Row &r) {
            r.type = QByteArray();
            r.answerStart = "\x00\x01\x02";
        }),
        Verdict::Use);
    add("octet-stream, JPEG", row([](Row &r) { r.type = "application/octet-stream"; }),
        Verdict::Use);
    add("binary/octet-stream, PNG", row([](Row &r) {
            r.type = "binary/octet-stream";
            r.answerStart = kPng;
        }),
        Verdict::Use);
    add("octet-stream with a parameter, GIF", row([](Row &r) {
            r.type = "Application/Octet-Stream; name=x";
            r.answerStart = kGif;
        }),
        Verdict::Use);
    add("octet-stream, WebP", row([](Row &r) {
            r.type = "application/octet-stream";
            r.answerStart = webp();
        }),
        Verdict::Use);
    add("octet-stream, BMP", row([](Row &r) {
            r.type = "application/octet-stream";
            r.answerStart = bmp();
        }),
        Verdict::Use);
    add("octet-stream, a page: the notice", row([](Row &r) {
            r.type = "application/octet-stream";
            r.answerStart = kPage;
        }),
        Verdict::Notice, Resume::StartOver);
    add("octet-stream, a part: the file's start tells", row([](Row &r) {
            r.status = 206;
            r.type = "application/octet-stream";
            r.offset = 3000;
            r.range = "bytes 3000-59999/60000";
            r.answerStart = "\x12\x34";
            r.fileStart = kJpeg;
        }),
        Verdict::Use, Resume::Keep, QString(), false, false, 60000);

    add("a part at the offset", row([](Row &r) {
            r.status = 206;
            r.offset = 3000;
            r.length = 57000;
            r.range = "bytes 3000-59999/60000";
            r.answerStart = "\x12\x34";
        }),
        Verdict::Use, Resume::Keep, QString(), false, false, 60000);
    add("a part elsewhere", row([](Row &r) {
            r.status = 206;
            r.offset = 3000;
            r.range = "bytes 0-59999/60000";
        }),
        Verdict::Retry, Resume::Keep, "resumed the image at another place", true, true);
    add("a part without a readable range", row([](Row &r) {
            r.status = 206;
            r.offset = 3000;
            r.range = "3000-";
        }),
        Verdict::Retry, Resume::Keep, "at another place", true, true);
    add("a part of unknown total: no resume", row([](Row &r) {
            r.status = 206;
            r.offset = 25100;
            r.length = 100;
            r.range = "bytes 25100-25199/*";
        }),
        Verdict::Retry, Resume::Keep, "without saying its size", true, true);
    add("a part to a request without a range: no resume", row([](Row &r) {
            r.status = 206;
            r.length = 1000;
            r.range = "bytes 0-999/*";
        }),
        Verdict::Retry, Resume::Keep, "although all of it was asked for", true, true);
    add("a part of stated size to a request without a range", row([](Row &r) {
            r.status = 206;
            r.length = 1000;
            r.range = "bytes 0-999/60000";
        }),
        Verdict::Retry, Resume::Keep, "although all of it was asked for", true, true);
    add("all of the image as a part, unasked", row([](Row &r) {
            r.status = 206;
            r.range = "bytes 0-59999/60000";
        }),
        Verdict::Use, Resume::Keep, QString(), false, false, 60000);
    add("a part of an image that changed size", row([](Row &r) {
            r.status = 206;
            r.offset = 3000;
            r.length = 57000;
            r.range = "bytes 3000-59999/60000";
            r.knownTotal = 50000;
        }),
        Verdict::Retry, Resume::Keep, "50000 bytes before, 60000 now", true, true);
    add("a part of the size said before", row([](Row &r) {
            r.status = 206;
            r.offset = 3000;
            r.length = 57000;
            r.range = "bytes 3000-59999/60000";
            r.knownTotal = 60000;
        }),
        Verdict::Use, Resume::Keep, QString(), false, false, 60000);
    add("the whole image to a resumed request", row([](Row &r) { r.offset = 3000; }),
        Verdict::RestartFromZero);
    add("announced larger than the limit", row([](Row &r) { r.length = kLimit + 1; }),
        Verdict::GiveUp, Resume::Keep, "1048577 bytes announced, the limit is 1 MiB");
    add("a part of an image larger than the limit", row([](Row &r) {
            r.status = 206;
            r.offset = 3000;
            r.length = 1000;
            r.range = "bytes 3000-3999/2000000";
        }),
        Verdict::GiveUp, Resume::Keep, "2000000 bytes announced");
    add("as large as the limit", row([](Row &r) { r.length = kLimit; }), Verdict::Use);
    add("Content-Length: 0", row([](Row &r) {
            r.length = 0;
            r.answerStart = QByteArray();
        }),
        Verdict::Retry, Resume::Keep, "empty answer (Content-Length: 0)");
    add("no Content-Length: taken, but cannot be resumed", row([](Row &r) { r.length = -1; }),
        Verdict::Use, Resume::StartOver);

    add("gzip: decoded, cannot be resumed", row([](Row &r) {
            r.encoding = "gzip";
            r.answerStart = kGzip;
        }),
        Verdict::Use, Resume::StartOver, QString(), false, false, -1, true);
    add("deflate", row([](Row &r) {
            r.encoding = "deflate";
            r.answerStart = "\x78\x9c";
        }),
        Verdict::Use, Resume::StartOver, QString(), false, false, -1, true);
    add("gzip under a generic type: the image", row([](Row &r) {
            r.encoding = "x-gzip";
            r.type = "application/octet-stream";
            r.answerStart = kGzip;
        }),
        Verdict::Use, Resume::StartOver, QString(), false, false, -1, true);
    add("gzip to a resumed request, whole", row([](Row &r) {
            r.encoding = "gzip";
            r.offset = 3000;
            r.answerStart = kGzip;
        }),
        Verdict::RestartFromZero, Resume::StartOver, QString(), false, false, -1, true);
    add("a gzip part", row([](Row &r) {
            r.status = 206;
            r.encoding = "gzip";
            r.offset = 3000;
            r.range = "bytes 3000-59999/60000";
        }),
        Verdict::Retry, Resume::Keep, "part of the image encoded", true, true);
    add("an encoding nothing here reads", row([](Row &r) { r.encoding = "br"; }), Verdict::GiveUp,
        Resume::Keep, "Content-Encoding: br");
    add("identity is no encoding", row([](Row &r) { r.encoding = "identity"; }), Verdict::Use);
    add("gzip as a transfer coding, not asked for: decoded", row([](Row &r) {
            r.transfer = "gzip";
            r.length = -1;
            r.answerStart = kGzip;
        }),
        Verdict::Use, Resume::StartOver, QString(), false, false, -1, true);
    add("a transfer coding nothing here reads", row([](Row &r) {
            r.transfer = "compress";
            r.length = -1;
        }),
        Verdict::GiveUp, Resume::Keep, "Transfer-Encoding: compress");
    add("coded twice", row([](Row &r) {
            r.transfer = "gzip";
            r.encoding = "gzip";
            r.length = -1;
        }),
        Verdict::GiveUp, Resume::Keep, "coded twice");
}

void TestAnswerCheck::verdicts()
{
    QFETCH(Row, answer);
    QFETCH(Verdict, verdict);
    QFETCH(bool, startOver);
    QFETCH(bool, endNow);
    QFETCH(Resume, resume);
    QFETCH(qint64, expectedTotal);
    QFETCH(bool, encoded);
    QFETCH(QString, reason);

    ServiceAnswer facts;
    facts.status = answer.status;
    facts.reasonPhrase = answer.status == 404 ? QStringLiteral("Not Found") : QString();
    facts.contentLength = answer.length;
    facts.contentType = answer.type;
    facts.contentEncoding = answer.encoding;
    facts.transferEncoding = answer.transfer;
    facts.contentRange = answer.range;
    facts.url =
        answer.redirected ? QUrl(QStringLiteral("http://portal.example/signin")) : kImageUrl;

    AnswerCheck::Request request;
    request.url = kImageUrl;
    request.offset = answer.offset;
    request.bytesInFile = answer.offset;
    request.maxImageBytes = kLimit;
    request.knownTotal = answer.knownTotal;
    const AnswerCheck::Result result =
        AnswerCheck(request).judge(facts, answer.slowDown, answer.answerStart, answer.fileStart);

    QCOMPARE(result.verdict, verdict);
    QCOMPARE(result.startOver, startOver);
    QCOMPARE(result.endNow, endNow);
    if (verdict == Verdict::Use || verdict == Verdict::RestartFromZero ||
        verdict == Verdict::Notice) {
        QCOMPARE(result.resume, resume);
        QCOMPARE(result.expectedTotal, expectedTotal);
        QCOMPARE(result.encoded, encoded);
    }
    if (reason.isEmpty())
        QCOMPARE(result.reason, QString());
    else
        QVERIFY2(result.reason.contains(reason), qPrintable(result.reason));
}

void TestAnswerCheck::endings_data()
{
    QTest::addColumn<qint64>("contentLength");
    QTest::addColumn<qint64>("bytesThisAttempt");
    QTest::addColumn<qint64>("bytesInFile");
    QTest::addColumn<qint64>("expectedTotal");
    QTest::addColumn<bool>("encodedToTheEnd"); // for an encoded body; empty: not encoded
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QString>("reason"); // empty: the whole image
    // What the file's own structure says (ImageEnding).
    QTest::addColumn<int>("structure");
    const int W = int(ImageEnding::Verdict::Whole);
    const int C = int(ImageEnding::Verdict::CutShort);
    const int U = int(ImageEnding::Verdict::Unknown);

    QTest::newRow("all it announced") << qint64(60000) << qint64(60000) << qint64(60000)
                                      << qint64(-1) << true << QByteArray() << QString() << W;
    QTest::newRow("broken off") << qint64(60000) << qint64(5000) << qint64(5000) << qint64(-1)
                                << true << QByteArray()
                                << "The answer ended after 5000 of the 60000 bytes it announced"
                                << W;
    QTest::newRow("a whole part that ends short of the image")
        << qint64(50000) << qint64(50000) << qint64(57000) << qint64(60000) << true << QByteArray()
        << "ends the image at byte 57000, but the image has 60000 bytes" << W;
    QTest::newRow("a whole part to the image's end")
        << qint64(57000) << qint64(57000) << qint64(60000) << qint64(60000) << true << QByteArray()
        << QString() << W;
    QTest::newRow("no length, ended with the connection or the last chunk")
        << qint64(-1) << qint64(4321) << qint64(4321) << qint64(-1) << true << QByteArray()
        << QString() << W;
    QTest::newRow("no length, nothing") << qint64(-1) << qint64(0) << qint64(0) << qint64(-1)
                                        << true << QByteArray() << "empty answer" << W;
    QTest::newRow("gzip to its end") << qint64(900) << qint64(900) << qint64(60000) << qint64(-1)
                                     << true << QByteArray("gzip") << QString() << W;
    QTest::newRow("gzip cut before its end")
        << qint64(-1) << qint64(900) << qint64(30000) << qint64(-1) << false << QByteArray("gzip")
        << "The encoded image ended before its end (Content-Encoding: gzip)" << W;
    QTest::newRow("all it announced, but the image stops before its end")
        << qint64(60000) << qint64(60000) << qint64(60000) << qint64(-1) << true << QByteArray()
        << "the image was cut short: 60000 bytes" << C;
    QTest::newRow("no length, cut short")
        << qint64(-1) << qint64(4321) << qint64(4321) << qint64(-1) << true << QByteArray()
        << "the image was cut short: 4321 bytes" << C;
    QTest::newRow("no length, a format that cannot be walked")
        << qint64(-1) << qint64(4321) << qint64(4321) << qint64(-1) << true << QByteArray()
        << "cannot be proven whole" << U;
    QTest::newRow("a length, a format that cannot be walked")
        << qint64(4321) << qint64(4321) << qint64(4321) << qint64(-1) << true << QByteArray()
        << QString() << U;
    QTest::newRow("a part to the stated total, a format that cannot be walked")
        << qint64(321) << qint64(321) << qint64(4321) << qint64(4321) << true << QByteArray()
        << QString() << U;
    QTest::newRow("gzip to its end, a format that cannot be walked")
        << qint64(-1) << qint64(900) << qint64(60000) << qint64(-1) << true << QByteArray("gzip")
        << QString() << U;
    QTest::newRow("gzip of nothing") << qint64(20) << qint64(20) << qint64(0) << qint64(-1) << true
                                     << QByteArray("gzip") << "empty image" << W;
}

void TestAnswerCheck::endings()
{
    QFETCH(qint64, contentLength);
    QFETCH(qint64, bytesThisAttempt);
    QFETCH(qint64, bytesInFile);
    QFETCH(qint64, expectedTotal);
    QFETCH(bool, encodedToTheEnd);
    QFETCH(QByteArray, encoding);
    QFETCH(QString, reason);
    QFETCH(int, structure);

    AnswerCheck::Ending ending;
    ending.contentLength = contentLength;
    ending.bytesThisAttempt = bytesThisAttempt;
    ending.bytesInFile = bytesInFile;
    ending.expectedTotal = expectedTotal;
    ending.encoded = !encoding.isEmpty();
    if (!encoding.isEmpty())
        ending.encodingLabel = QStringLiteral("Content-Encoding: ") + QString::fromLatin1(encoding);
    ending.decodedToTheEnd = encodedToTheEnd;
    ending.structure = ImageEnding::Verdict(structure);
    const AnswerCheck::EndResult end = AnswerCheck::judgeEnd(ending);
    QCOMPARE(end.whole, reason.isEmpty());
    QVERIFY2(end.reason.contains(reason), qPrintable(end.reason));
    // Neither the same number twice nor a missing length where one was given.
    QVERIFY(!end.reason.contains(QStringLiteral("%1 of the %1").arg(contentLength)));
    if (contentLength >= 0)
        QVERIFY(!end.reason.contains(QStringLiteral("no Content-Length")));
}

void TestAnswerCheck::leadingBytesAreWaitedForOnlyWhereTheyDecide()
{
    ServiceAnswer answer;
    answer.status = 200;
    answer.contentType = "image/png";
    QVERIFY(!AnswerCheck::wantsLeadingBytes(answer));
    answer.contentType = "application/octet-stream";
    QVERIFY(AnswerCheck::wantsLeadingBytes(answer));
    answer.contentType = QByteArray();
    QVERIFY(AnswerCheck::wantsLeadingBytes(answer));
    // An error page is judged by its status alone.
    answer.status = 404;
    QVERIFY(!AnswerCheck::wantsLeadingBytes(answer));
}

PAVONA_TEST_MAIN(TestAnswerCheck)
#include "tst_answercheck.moc"
