#include <QTest>

#include "Service/TransferWatchdog.h"
#include "common/TestEnvironment.h"

Q_DECLARE_METATYPE(TransferWatchdog::Verdict)

namespace {

using Verdict = TransferWatchdog::Verdict;

// Bytes received in all at each tick: `first` at tick 1, then `step` more at every tick.
QVector<qint64> steady(int ticks, qint64 step, qint64 first = -1)
{
    QVector<qint64> bytes;
    qint64 total = first < 0 ? step : first;
    for (int i = 0; i < ticks; ++i, total += step)
        bytes.append(total);
    return bytes;
}

// A new piece of `bytes` every `every` ticks.
QVector<qint64> pulses(int ticks, int every, qint64 bytes)
{
    QVector<qint64> counts;
    for (int i = 1; i <= ticks; ++i)
        counts.append((i / every) * bytes);
    return counts;
}

} // namespace

// The watchdog of image and version downloads, tick by tick, from the byte counts alone.
class TestTransferWatchdog : public QObject
{
    Q_OBJECT

private slots:
    void verdicts_data();
    void verdicts();
    void restartForgetsTheLastAttempt();
    void ticksHeldByTheRateLimitCountForNothing();
};

void TestTransferWatchdog::verdicts_data()
{
    QTest::addColumn<int>("stallTicks");
    QTest::addColumn<qint64>("minBytesPerTick");
    QTest::addColumn<int>("maxTicks");
    QTest::addColumn<QVector<qint64>>("received"); // in all, at each tick
    QTest::addColumn<int>("endTick");              // 0: never
    QTest::addColumn<Verdict>("verdict");

    QTest::newRow("steady data") << 5 << qint64(0) << 0 << steady(100, 1000) << 0 << Verdict::Fine;
    QTest::newRow("nothing ever: stalled after the window and one")
        << 5 << qint64(0) << 0 << QVector<qint64>(20, 0) << 6 << Verdict::Stalled;
    QTest::newRow("data, then silence")
        << 5 << qint64(0) << 0 << steady(20, 0, 4096) << 6 << Verdict::Stalled;
    QTest::newRow("a piece just within every window")
        << 5 << qint64(0) << 0 << pulses(60, 5, 100) << 0 << Verdict::Fine;
    QTest::newRow("a piece one tick too late")
        << 5 << qint64(0) << 0 << pulses(60, 6, 100) << 11 << Verdict::Stalled;
    QTest::newRow("trickle below the floor")
        << 5 << qint64(100) << 0 << steady(30, 10) << 6 << Verdict::TooSlow;
    QTest::newRow("trickle at the floor")
        << 5 << qint64(100) << 0 << steady(60, 100) << 0 << Verdict::Fine;
    QTest::newRow("a fast start does not carry a slow rest")
        << 5 << qint64(100) << 0 << steady(30, 10, 100000) << 6 << Verdict::TooSlow;
    QTest::newRow("no floor: any trickle")
        << 5 << qint64(0) << 0 << steady(60, 1) << 0 << Verdict::Fine;
    QTest::newRow("silence beats the floor")
        << 5 << qint64(100) << 0 << QVector<qint64>(20, 0) << 6 << Verdict::Stalled;
    QTest::newRow("attempt cap") << 5 << qint64(100) << 10 << steady(30, 1000) << 11
                                 << Verdict::TooLong;
    QTest::newRow("the floor before the cap")
        << 5 << qint64(100) << 6 << steady(30, 10) << 6 << Verdict::TooSlow;
}

void TestTransferWatchdog::verdicts()
{
    QFETCH(int, stallTicks);
    QFETCH(qint64, minBytesPerTick);
    QFETCH(int, maxTicks);
    QFETCH(QVector<qint64>, received);
    QFETCH(int, endTick);
    QFETCH(Verdict, verdict);

    TransferWatchdog::Limits limits;
    limits.stallTicks = stallTicks;
    limits.minBytesPerTick = minBytesPerTick;
    limits.maxTicks = maxTicks;
    TransferWatchdog watchdog(limits);
    for (int tick = 1; tick <= received.size(); ++tick) {
        const Verdict got = watchdog.tick(received.at(tick - 1));
        QCOMPARE(watchdog.ticks(), tick);
        if (tick == endTick) {
            QCOMPARE(got, verdict);
            return;
        }
        QVERIFY2(got == Verdict::Fine, qPrintable(QStringLiteral("tick %1").arg(tick)));
    }
    QCOMPARE(endTick, 0);
}

void TestTransferWatchdog::restartForgetsTheLastAttempt()
{
    TransferWatchdog::Limits limits;
    limits.stallTicks = 3;
    limits.minBytesPerTick = 10;
    limits.maxTicks = 5;
    TransferWatchdog watchdog(limits);
    for (int tick = 1; tick <= 3; ++tick)
        QCOMPARE(watchdog.tick(0), Verdict::Fine);
    QCOMPARE(watchdog.tick(0), Verdict::Stalled);

    // The next attempt counts its own bytes from 0 and has its own clock.
    watchdog.restart();
    QCOMPARE(watchdog.ticks(), 0);
    for (int tick = 1; tick <= 5; ++tick)
        QCOMPARE(watchdog.tick(tick * 100), Verdict::Fine);
    QCOMPARE(watchdog.tick(600), Verdict::TooLong);
}

void TestTransferWatchdog::ticksHeldByTheRateLimitCountForNothing()
{
    TransferWatchdog::Limits limits;
    limits.stallTicks = 3;
    limits.minBytesPerTick = 100;
    limits.maxTicks = 6;
    TransferWatchdog watchdog(limits);

    // Waiting its turn under the rate limit, a transfer trickles and is silent for longer than
    // any limit allows: none of them counts that.
    qint64 bytes = 0;
    for (int tick = 1; tick <= 20; ++tick) {
        if (tick % 4 == 0)
            bytes += 10;
        watchdog.held(bytes);
    }
    QCOMPARE(watchdog.ticks(), 0);
    QCOMPARE(watchdog.idleTicks(), 0);

    // Ticks of its own are judged as ever, the floor on a whole window of them.
    for (int tick = 1; tick <= 3; ++tick)
        QCOMPARE(watchdog.tick(bytes += 10), Verdict::Fine);
    QCOMPARE(watchdog.tick(bytes += 10), Verdict::TooSlow);

    watchdog.restart();
    watchdog.held(0);
    for (int tick = 1; tick <= 3; ++tick)
        QCOMPARE(watchdog.tick(0), Verdict::Fine);
    QCOMPARE(watchdog.tick(0), Verdict::Stalled);

    // The attempt's length is its own ticks.
    watchdog.restart();
    for (int tick = 1; tick <= 12; ++tick) {
        if (tick % 2 == 0)
            QCOMPARE(watchdog.tick(tick * 1000), Verdict::Fine);
        else
            watchdog.held(tick * 1000);
    }
    QCOMPARE(watchdog.ticks(), 6);
    QCOMPARE(watchdog.tick(13000), Verdict::TooLong);
}

PAVONA_TEST_MAIN(TestTransferWatchdog)
#include "tst_transferwatchdog.moc"
