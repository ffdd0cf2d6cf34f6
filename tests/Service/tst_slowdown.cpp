#include <QSignalSpy>
#include <QTest>
#include <QTextDocumentFragment>
#include <QThread>

#include <memory>

#include "Service/ServiceRequest.h"
#include "Service/SlowDown.h"
#include "Service/SlowDownWatch.h"
#include "common/TestEnvironment.h"

namespace {

const QDateTime kNow(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);

// The pages' host and an image host of a content network.
const QUrl kPages(QStringLiteral("http://photo.test/1/albums"));
const QUrl kImages(QStringLiteral("http://images.test:8080/large/1.jpg"));
const QString kHost = QStringLiteral("photo.test:80");
const QString kImageHost = QStringLiteral("images.test:8080");

// An answer of the pages' host to a request that went out just now.
bool answer(int status, const QByteArray &retryAfter = QByteArray(), const QUrl &url = kPages)
{
    return SlowDown::instance()->reportAnswer(url, status, retryAfter, SlowDown::now(),
                                              QStringLiteral("test"));
}

void waitForTheEnd(const QString &host = kHost)
{
    QTRY_VERIFY_WITH_TIMEOUT(!SlowDown::instance()->isPaused(host), 5000);
}

} // namespace

// The pause itself: which answers ask for it, how long it lasts, what it tells.
class TestSlowDown : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();

    void retryAfterValues_data();
    void retryAfterValues();
    void slowDownAnswers_data();
    void slowDownAnswers();
    void backoffDoublesUpToTheLast();
    void answersOfOnePauseCountOnce();
    void calmStartsTheBackoffAgain();
    void shortRetryAfterBacksOff();
    void signalsComeOnTheMainThread();
    void watchCountsFromItsBeginning();
    void watchLimitIsReachedOnce();
    void watchShowsTheCountdownAndPutsTheLineBack();
    void hostsPauseApart();
    void redirectedAnswerPausesBothHosts();
    void watchFollowsTheHostsOfItsWork();
    void clockTextRoundsUp_data();
    void clockTextRoundsUp();
};

void TestSlowDown::init()
{
    SlowDown *slowDown = SlowDown::instance();
    slowDown->reset();
    slowDown->setBackoff(40, 160);
    slowDown->setCalmMs(60000);
    slowDown->setPauseLimitMs(-1);
}

void TestSlowDown::cleanupTestCase()
{
    SlowDown::instance()->reset();
}

void TestSlowDown::retryAfterValues_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<qint64>("expected");

    QTest::newRow("seconds") << QByteArray("120") << qint64(120000);
    QTest::newRow("spaces") << QByteArray(" 7 ") << qint64(7000);
    QTest::newRow("zero") << QByteArray("0") << qint64(0);
    QTest::newRow("beyond a day") << QByteArray("99999999999999999999999")
                                  << SlowDown::kMaxRetryAfterMs;
    QTest::newRow("IMF date") << QByteArray("Thu, 01 Jan 2026 00:00:30 GMT") << qint64(30000);
    QTest::newRow("RFC 850 date") << QByteArray("Thursday, 01-Jan-26 00:01:00 GMT")
                                  << qint64(60000);
    QTest::newRow("asctime date") << QByteArray("Thu Jan  1 00:00:05 2026") << qint64(5000);
    QTest::newRow("date gone by") << QByteArray("Wed, 31 Dec 2025 23:59:00 GMT") << qint64(0);
    QTest::newRow("date next year")
        << QByteArray("Fri, 01 Jan 2027 00:00:00 GMT") << SlowDown::kMaxRetryAfterMs;
    QTest::newRow("absent") << QByteArray() << qint64(-1);
    QTest::newRow("negative") << QByteArray("-5") << qint64(-1);
    QTest::newRow("fraction") << QByteArray("1.5") << qint64(-1);
    QTest::newRow("words") << QByteArray("soon") << qint64(-1);
    QTest::newRow("date without zone") << QByteArray("Thu, 01 Jan 2026 00:00:30") << qint64(-1);
}

void TestSlowDown::retryAfterValues()
{
    QFETCH(QByteArray, value);
    QTEST(SlowDown::retryAfterMs(value, kNow), "expected");
}

void TestSlowDown::slowDownAnswers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::addColumn<bool>("slowDown");

    QTest::newRow("429") << 429 << QByteArray() << true;
    QTest::newRow("429 with Retry-After") << 429 << QByteArray("3") << true;
    QTest::newRow("418") << 418 << QByteArray() << true;
    QTest::newRow("503") << 503 << QByteArray() << false;
    QTest::newRow("503 with Retry-After") << 503 << QByteArray("3") << true;
    QTest::newRow("503 with a date") << 503 << QByteArray("Thu, 01 Jan 2026 00:00:30 GMT") << true;
    QTest::newRow("503 with nonsense") << 503 << QByteArray("later") << false;
    QTest::newRow("500 with Retry-After") << 500 << QByteArray("3") << false;
    QTest::newRow("200 with Retry-After") << 200 << QByteArray("3") << false;
    QTest::newRow("no status") << 0 << QByteArray("3") << false;
}

void TestSlowDown::slowDownAnswers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, retryAfter);
    QFETCH(bool, slowDown);
    QCOMPARE(answer(status, retryAfter), slowDown);
    QCOMPARE(SlowDown::instance()->isPaused(kHost), slowDown);
}

void TestSlowDown::backoffDoublesUpToTheLast()
{
    SlowDown *slowDown = SlowDown::instance();
    QVector<qint64> pauses;
    for (int i = 0; i < 4; ++i) {
        const qint64 before = slowDown->plannedPauseMs(kHost);
        QVERIFY(answer(429));
        QVERIFY(slowDown->isPaused(kHost));
        pauses.append(slowDown->plannedPauseMs(kHost) - before);
        waitForTheEnd();
    }
    QCOMPARE(pauses, QVector<qint64>({40, 80, 160, 160}));
    // Every pause counts in full once it is over.
    QCOMPARE(slowDown->pausedUpTo(kHost, SlowDown::now()), qint64(440));
}

void TestSlowDown::answersOfOnePauseCountOnce()
{
    SlowDown *slowDown = SlowDown::instance();
    const qint64 sentBefore = SlowDown::now() - 1;
    QVERIFY(answer(429));
    QCOMPARE(slowDown->plannedPauseMs(kHost), qint64(40));
    // The other workers' answers to the same burst, and answers that arrive during the pause,
    // neither lengthen nor double it.
    QVERIFY(slowDown->reportAnswer(kPages, 429, QByteArray(), sentBefore));
    QVERIFY(answer(429));
    QCOMPARE(slowDown->plannedPauseMs(kHost), qint64(40));
    waitForTheEnd();
    // An answer to a request sent before the pause arrives after it: still the same burst.
    QVERIFY(slowDown->reportAnswer(kPages, 429, QByteArray(), sentBefore));
    QVERIFY(!slowDown->isPaused(kHost));
    // The first answer to a request sent afterwards doubles the pause.
    QVERIFY(answer(429));
    QCOMPARE(slowDown->plannedPauseMs(kHost), qint64(40 + 80));
    // A Retry-After lengthens the pause in effect, whenever it comes.
    QVERIFY(slowDown->reportAnswer(kPages, 503, QByteArray("2"), sentBefore));
    QVERIFY(slowDown->remainingMs(kHost) > 1900);
    const qint64 planned = slowDown->plannedPauseMs(kHost);
    QVERIFY2(planned >= 40 + 2000 && planned <= 40 + 80 + 2000,
             qPrintable(QString::number(planned)));
}

void TestSlowDown::calmStartsTheBackoffAgain()
{
    SlowDown *slowDown = SlowDown::instance();
    slowDown->setCalmMs(150);
    QVERIFY(answer(429));
    waitForTheEnd();
    QVERIFY(answer(429));
    QCOMPARE(slowDown->plannedPauseMs(kHost), qint64(40 + 80));
    waitForTheEnd();

    // Normal answers for less than the stretch: the next pause doubles still.
    QVERIFY(!answer(200));
    QVERIFY(!answer(404));
    QTest::qWait(20);
    QVERIFY(answer(429));
    QCOMPARE(slowDown->plannedPauseMs(kHost), qint64(40 + 80 + 160));
    waitForTheEnd();

    // Normal answers for the whole stretch: it starts from the first pause again.
    QVERIFY(!answer(200));
    QTest::qWait(200);
    QVERIFY(!answer(200));
    QVERIFY(answer(429));
    QCOMPARE(slowDown->plannedPauseMs(kHost), qint64(40 + 80 + 160 + 40));
}

void TestSlowDown::shortRetryAfterBacksOff()
{
    // A Retry-After of nothing would let every worker ask again at once, for ever.
    SlowDown *slowDown = SlowDown::instance();
    QVERIFY(answer(429, "0"));
    QCOMPARE(slowDown->plannedPauseMs(kHost), qint64(40));
    waitForTheEnd();
    QVERIFY(answer(503, "Wed, 31 Dec 2025 23:59:00 GMT"));
    QCOMPARE(slowDown->plannedPauseMs(kHost), qint64(40 + 80));
}

void TestSlowDown::signalsComeOnTheMainThread()
{
    SlowDown *slowDown = SlowDown::instance();
    slowDown->setBackoff(1100, 1100);
    QList<QThread *> threads;
    QList<int> seconds;
    connect(slowDown, &SlowDown::countdown, this, [&](const QString &host, int left) {
        QCOMPARE(host, kHost);
        threads.append(QThread::currentThread());
        seconds.append(left);
    });
    QSignalSpy paused(slowDown, &SlowDown::paused);
    QSignalSpy resumed(slowDown, &SlowDown::resumed);

    // Workers report from their own threads.
    std::unique_ptr<QThread> worker(QThread::create([] { answer(429); }));
    worker->start();
    QVERIFY(worker->wait(5000));
    QVERIFY(resumed.wait(5000));
    disconnect(slowDown, &SlowDown::countdown, this, nullptr);

    QCOMPARE(paused.size(), 1);
    QCOMPARE(paused.first().at(0).toString(), kHost);
    QCOMPARE(paused.first().at(2).toInt(), 429);
    QCOMPARE(paused.first().at(3).toString(), QStringLiteral("test"));
    QCOMPARE(resumed.first().at(0).toString(), kHost);
    QCOMPARE(seconds, QList<int>({2, 1}));
    for (QThread *thread : threads)
        QCOMPARE(thread, qApp->thread());
    QCOMPARE(resumed.size(), 1);
}

void TestSlowDown::watchCountsFromItsBeginning()
{
    SlowDown *slowDown = SlowDown::instance();
    SlowDownWatch watch;
    // Pauses before the work began are not its own.
    QVERIFY(answer(429));
    waitForTheEnd();
    watch.begin();
    watch.follow(kPages);
    QCOMPARE(watch.heldMs(), qint64(0));
    QVERIFY(answer(429));
    QCOMPARE(watch.heldMs(), qint64(80));
    waitForTheEnd();
    QCOMPARE(watch.heldMs(), qint64(80));

    // Begun during a pause, the rest of it is the work's.
    slowDown->setBackoff(300, 300);
    QVERIFY(answer(429));
    QTest::qWait(100);
    watch.begin();
    watch.follow(kPages);
    QVERIFY2(watch.heldMs() > 0 && watch.heldMs() <= 200,
             qPrintable(QString::number(watch.heldMs())));
}

void TestSlowDown::watchLimitIsReachedOnce()
{
    SlowDown *slowDown = SlowDown::instance();
    slowDown->setBackoff(60, 60);
    slowDown->setPauseLimitMs(100);
    SlowDownWatch watch;
    QSignalSpy reached(&watch, &SlowDownWatch::limitReached);
    watch.begin();
    watch.follow(kPages);
    QVERIFY(answer(429));
    waitForTheEnd();
    QCOMPARE(reached.size(), 0);
    QVERIFY(answer(429));
    QVERIFY(reached.wait(2000));
    QCOMPARE(watch.reason(), reached.first().first().toString());
    QVERIFY2(watch.reason().contains(QStringLiteral("MAX_PAUSE_TIME")), qPrintable(watch.reason()));
    waitForTheEnd();
    QVERIFY(answer(429));
    QTest::qWait(100);
    QCOMPARE(reached.size(), 1);

    // A pause longer than the limit at the beginning: said after begin() has returned, so that
    // the owner has started the work it gives up.
    reached.clear();
    slowDown->setBackoff(500, 500);
    QVERIFY(answer(429));
    watch.begin();
    watch.follow(kPages);
    QCOMPARE(reached.size(), 0);
    QVERIFY(watch.reason().isEmpty());
    QVERIFY(reached.wait(1000));

    // Nothing counts after end().
    reached.clear();
    waitForTheEnd();
    watch.begin();
    watch.follow(kPages);
    watch.end();
    QVERIFY(answer(429));
    QTest::qWait(100);
    QCOMPARE(reached.size(), 0);
}

void TestSlowDown::watchShowsTheCountdownAndPutsTheLineBack()
{
    SlowDown *slowDown = SlowDown::instance();
    slowDown->setBackoff(1500, 1500);
    SlowDownWatch watch;
    QSignalSpy shown(&watch, &SlowDownWatch::showMessage);
    watch.begin();
    watch.follow(kPages);
    watch.noteMessage(0, QStringLiteral("album"));
    watch.noteMessage(1, QStringLiteral("pages"));
    QVERIFY(answer(429));
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 3, 5000);

    QCOMPARE(shown.at(0).at(0).toInt(), 0);
    QCOMPARE(shown.at(0).at(1).toString(), SlowDownWatch::countdownText(2));
    QCOMPARE(shown.at(1).at(1).toString(), SlowDownWatch::countdownText(1));
    QCOMPARE(shown.at(2).at(0).toInt(), 0);
    QCOMPARE(shown.at(2).at(1).toString(), QStringLiteral("album"));
    QCOMPARE(QTextDocumentFragment::fromHtml(SlowDownWatch::countdownText(7)).toPlainText(),
             QStringLiteral("服务器要求放慢速度，7 秒后继续"));

    // A watch that has ended shows nothing.
    shown.clear();
    watch.end();
    slowDown->setBackoff(200, 200);
    QVERIFY(answer(429));
    waitForTheEnd();
    QTest::qWait(50);
    QCOMPARE(shown.size(), 0);
}

void TestSlowDown::hostsPauseApart()
{
    // An image host of a content network asks for an hour: the pages' host goes on.
    SlowDown *slowDown = SlowDown::instance();
    QSignalSpy paused(slowDown, &SlowDown::paused);
    QVERIFY(answer(503, "3600", kImages));
    QVERIFY(slowDown->isPaused(kImageHost));
    QVERIFY(!slowDown->isPaused(kHost));
    QVERIFY(ServiceRequest::holdMs(kImages) > 3590 * 1000);
    QCOMPARE(ServiceRequest::holdMs(kPages), 0);
    QCOMPARE(ServiceRequest::holdMs(QUrl(QStringLiteral("http://images.test/large/1.jpg"))), 0);
    QCOMPARE(slowDown->plannedPauseMs(kHost), qint64(0));
    const QDateTime end = slowDown->pauseEnd(kImageHost);
    const qint64 inSeconds = QDateTime::currentDateTime().secsTo(end);
    QVERIFY2(inSeconds > 3590 && inSeconds <= 3600, qPrintable(QString::number(inSeconds)));
    QVERIFY(!slowDown->pauseEnd(kHost).isValid());
    QVERIFY(paused.wait(1000));
    QCOMPARE(paused.first().at(0).toString(), kImageHost);

    // Each host has a back-off of its own.
    QVERIFY(answer(429));
    QCOMPARE(slowDown->plannedPauseMs(kHost), qint64(40));
    waitForTheEnd();
    QVERIFY(answer(429));
    QCOMPARE(slowDown->plannedPauseMs(kHost), qint64(40 + 80));
    waitForTheEnd();
    const QUrl other(QStringLiteral("https://other.test/x"));
    QVERIFY(answer(429, QByteArray(), other));
    QCOMPARE(slowDown->plannedPauseMs(QStringLiteral("other.test:443")), qint64(40));
}

void TestSlowDown::redirectedAnswerPausesBothHosts()
{
    // The request went to the pages' host and was sent on to the image host, which asked for
    // a pause: the next request would go to the pages' host first, so it waits too.
    ServiceAnswer answer;
    answer.status = 429;
    answer.retryAfter = "5";
    answer.requestUrl = kPages;
    answer.url = kImages;
    QVERIFY(answer.reportSlowDown(SlowDown::now(), QStringLiteral("test")));
    QVERIFY(SlowDown::instance()->isPaused(kHost));
    QVERIFY(SlowDown::instance()->isPaused(kImageHost));

    // An answer replayed from the cache is not the service's word.
    SlowDown::instance()->reset();
    answer.fromCache = true;
    QVERIFY(!answer.reportSlowDown(SlowDown::now(), QStringLiteral("test")));
    QVERIFY(!SlowDown::instance()->isPaused(kImageHost));
}

void TestSlowDown::watchFollowsTheHostsOfItsWork()
{
    SlowDown *slowDown = SlowDown::instance();
    slowDown->setPauseLimitMs(1000);
    SlowDownWatch watch;
    QSignalSpy reached(&watch, &SlowDownWatch::limitReached);
    QSignalSpy shown(&watch, &SlowDownWatch::showMessage);
    watch.begin();
    watch.follow(kPages);
    // A host the work does not use holds nothing of it.
    QVERIFY(answer(503, "3600", kImages));
    QTest::qWait(100);
    QCOMPARE(watch.heldMs(), qint64(0));
    QCOMPARE(reached.size(), 0);
    QCOMPARE(shown.size(), 0);

    // Once the work uses that host, the rest of its pause is the work's, and beyond the limit.
    watch.follow(kImages);
    QCOMPARE(watch.hosts().size(), 2);
    QVERIFY(watch.heldMs() > 3590 * 1000);
    QCOMPARE(reached.size(), 0);
    QVERIFY(reached.wait(1000));
    const QString reason = reached.first().first().toString();
    QVERIFY2(reason.contains(QStringLiteral("more than the limit of 1 s (MAX_PAUSE_TIME)")),
             qPrintable(reason));
    const qint64 resume = QDateTime::currentDateTime().secsTo(watch.resumeAt());
    QVERIFY2(resume > 3590 && resume <= 3600, qPrintable(QString::number(resume)));
    QVERIFY2(reason.contains(QStringLiteral("it asks to pause until ") +
                             SlowDownWatch::clockText(watch.resumeAt())),
             qPrintable(reason));
    QVERIFY(!shown.isEmpty());
    QCOMPARE(shown.last().at(1).toString(), SlowDownWatch::countdownText(3600));

    // A new piece of work starts with no host.
    watch.begin();
    QCOMPARE(watch.heldMs(), qint64(0));
    QVERIFY(watch.reason().isEmpty());
    QVERIFY(!watch.resumeAt().isValid());
}

void TestSlowDown::clockTextRoundsUp_data()
{
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("text");

    QTest::newRow("on the minute") << QTime(14, 5) << QStringLiteral("14:05");
    QTest::newRow("a second past") << QTime(14, 5, 1) << QStringLiteral("14:06");
    QTest::newRow("a millisecond past") << QTime(14, 5, 0, 1) << QStringLiteral("14:06");
    QTest::newRow("midnight") << QTime(23, 59, 30) << QStringLiteral("00:00");
    QTest::newRow("morning") << QTime(7, 0, 59) << QStringLiteral("07:01");
}

void TestSlowDown::clockTextRoundsUp()
{
    // The pause has surely ended at the minute named.
    QFETCH(QTime, time);
    QTEST(SlowDownWatch::clockText(QDateTime(QDate(2026, 1, 1), time)), "text");
}

PAVONA_TEST_MAIN(TestSlowDown)
#include "tst_slowdown.moc"
