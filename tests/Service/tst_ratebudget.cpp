#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

#include "Common/ByteRate.h"
#include "Service/RateBudget.h"
#include "common/TestEnvironment.h"

// The run's total rate limit: how it is written (MAX_RATE, --limit-rate) and the budget the
// transfers share.
class TestRateBudget : public QObject
{
    Q_OBJECT

private slots:
    void syntax_data();
    void syntax();
    void readersTogetherKeepTheRate_data();
    void readersTogetherKeepTheRate();
    void noLimitTakesEverything();
};

void TestRateBudget::syntax_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("bytesPerSecond");

    QTest::newRow("bytes") << "2048" << true << qint64(2048);
    QTest::newRow("kibibytes") << "500K" << true << qint64(500 * 1024);
    QTest::newRow("mebibytes, lower case") << "2m" << true << qint64(2 * 1024 * 1024);
    QTest::newRow("gibibytes") << "1G" << true << qint64(1024) * 1024 * 1024;
    QTest::newRow("a fraction") << "1.5M" << true << qint64(1536 * 1024);
    QTest::newRow("blanks around") << " 750K " << true << qint64(750 * 1024);
    QTest::newRow("the least") << "1K" << true << qint64(1024);
    QTest::newRow("the most") << "1024G" << true << ByteRate::kMaximum;
    QTest::newRow("no limit") << "0" << true << qint64(0);
    QTest::newRow("no limit, with a unit") << "0M" << true << qint64(0);
    QTest::newRow("empty") << "" << true << qint64(0);
    QTest::newRow("unknown unit") << "5X" << false << qint64(0);
    QTest::newRow("a byte unit") << "2MB" << false << qint64(0);
    QTest::newRow("negative") << "-1M" << false << qint64(0);
    QTest::newRow("exponent") << "1e6" << false << qint64(0);
    QTest::newRow("words") << "fast" << false << qint64(0);
    QTest::newRow("below the least") << "1023" << false << qint64(0);
    QTest::newRow("above the most") << "1025G" << false << qint64(0);
    QTest::newRow("absurd") << "99999999999999999999G" << false << qint64(0);
}

void TestRateBudget::syntax()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(qint64, bytesPerSecond);
    const Outcome<qint64> rate = ByteRate::parse(text);
    QCOMPARE(rate.ok(), valid);
    if (valid)
        QCOMPARE(rate.value(), bytesPerSecond);
    else
        QVERIFY2(rate.errorText().contains(text.trimmed().left(40)), qPrintable(rate.errorText()));
}

void TestRateBudget::readersTogetherKeepTheRate_data()
{
    QTest::addColumn<int>("readers");
    QTest::addColumn<qint64>("piece");
    QTest::newRow("one reader") << 1 << qint64(16 * 1024);
    QTest::newRow("five readers, pieces of 16 KiB") << 5 << qint64(16 * 1024);
    QTest::newRow("six readers, pieces of 1 KiB") << 6 << qint64(1024);
}

// Readers on threads of their own, each taking what it can as fast as it can, stay under the
// rate together, and each gets a part of it.
void TestRateBudget::readersTogetherKeepTheRate()
{
    QFETCH(int, readers);
    QFETCH(qint64, piece);
    constexpr qint64 kRate = 2 * 1024 * 1024;
    constexpr int kRunMs = 600;
    RateBudget budget;
    budget.setRate(kRate);
    QCOMPARE(budget.rate(), kRate);
    QVERIFY(budget.isLimited());

    std::vector<std::atomic<qint64>> taken(readers);
    std::vector<std::unique_ptr<QThread>> threads;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < readers; ++i) {
        threads.emplace_back(QThread::create([&, i] {
            while (clock.elapsed() < kRunMs) {
                if (const int waitMs = budget.take(piece))
                    QThread::msleep(ulong(waitMs));
                else
                    taken[i] += piece;
            }
        }));
        threads.back()->start();
    }
    for (const auto &thread : threads)
        QVERIFY(thread->wait(10000));
    const double seconds = clock.elapsed() / 1000.0;
    qint64 total = 0;
    for (int i = 0; i < readers; ++i) {
        QVERIFY2(taken[i] > 0, qPrintable(QStringLiteral("reader %1 got nothing").arg(i)));
        total += taken[i];
    }
    // Never ahead of the rate by more than a piece a reader (each may overdraw once); and the
    // readers left little of it unused.
    QVERIFY2(total <= kRate * seconds + readers * piece,
             qPrintable(QStringLiteral("%1 bytes in %2 s").arg(total).arg(seconds)));
    QVERIFY2(total >= 0.8 * kRate * seconds,
             qPrintable(QStringLiteral("%1 bytes in %2 s").arg(total).arg(seconds)));
}

void TestRateBudget::noLimitTakesEverything()
{
    RateBudget budget;
    QVERIFY(!budget.isLimited());
    for (int i = 0; i < 1000; ++i)
        QCOMPARE(budget.take(1024 * 1024), 0);
    QCOMPARE(budget.pieceFor(256 * 1024), qint64(256 * 1024));
    // Under a limit a piece is an eighth of a second's worth, within bounds.
    budget.setRate(1024 * 1024);
    QCOMPARE(budget.pieceFor(256 * 1024), qint64(128 * 1024));
    budget.setRate(2048);
    QCOMPARE(budget.pieceFor(256 * 1024), qint64(1024));
    budget.setRate(0);
    QVERIFY(!budget.isLimited());
    QCOMPARE(budget.take(1 << 30), 0);
}

PAVONA_TEST_MAIN(TestRateBudget)
#include "tst_ratebudget.moc"
