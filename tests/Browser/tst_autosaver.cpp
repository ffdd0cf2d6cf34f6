#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTest>

#include "Browser/AutoSaver.h"
#include "common/CaptureAppender.h"
#include "common/TestEnvironment.h"

namespace {

constexpr int kInterval = 150;

// True when the condition did not come true within two intervals: time for the timer to
// have fired once more, had it been running.
template <typename Condition> bool neverWithinTwoIntervals(Condition condition)
{
    return !QTest::qWaitFor(condition, kInterval * 2);
}

// Stands in for the cookie jar: records when its slot "save" runs.
class SaveRecorder final : public QObject
{
    Q_OBJECT

public:
    SaveRecorder() { m_clock.start(); }

    qint64 now() const { return m_clock.elapsed(); }
    QList<qint64> saves;

public slots:
    void save() { saves.append(m_clock.elapsed()); }

private:
    QElapsedTimer m_clock;
};

// A parent whose save reports failure until told otherwise.
class FailingSaver final : public QObject
{
    Q_OBJECT

public:
    bool succeed = false;
    int attempts = 0;

public slots:
    bool save()
    {
        ++attempts;
        return succeed;
    }
};

} // namespace

class TestAutoSaver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { testing::CaptureAppender::shared(); }
    void init() { testing::CaptureAppender::shared()->clear(); }

    void defaultIntervalIsThirtySeconds()
    {
        SaveRecorder recorder;
        QCOMPARE(AutoSaver(&recorder).interval(), 30000);
    }

    void burstGivesOneSaveAfterTheLastChange()
    {
        SaveRecorder recorder;
        auto *saver = new AutoSaver(&recorder, kInterval);
        for (int i = 0; i < 5; ++i) {
            saver->changeOccurred();
            QTest::qWait(kInterval / 8);
        }
        saver->changeOccurred();
        const qint64 lastChange = recorder.now();
        QVERIFY(recorder.saves.isEmpty());

        QTRY_COMPARE_WITH_TIMEOUT(recorder.saves.size(), 1, 5000);
        // Coarse timers may fire a little early.
        QVERIFY2(recorder.saves.first() - lastChange >= kInterval * 9 / 10,
                 qPrintable(QString::number(recorder.saves.first() - lastChange)));
        QVERIFY(neverWithinTwoIntervals([&] { return recorder.saves.size() > 1; }));
        QCOMPARE(recorder.saves.size(), 1);
        QVERIFY(!saver->isPending());
    }

    void steadyChangesStillReachTheDisk()
    {
        SaveRecorder recorder;
        auto *saver = new AutoSaver(&recorder, kInterval);
        // Each change alone would push the save further out; the first change bounds it.
        while (recorder.now() < kInterval * 6) {
            saver->changeOccurred();
            QTest::qWait(kInterval / 3);
        }
        QVERIFY2(recorder.saves.size() >= 2, qPrintable(QString::number(recorder.saves.size())));
        QVERIFY(recorder.saves.first() < kInterval * 3);
    }

    void saveIfNecessaryOnlyWhenPending()
    {
        SaveRecorder recorder;
        AutoSaver saver(&recorder, kInterval);
        saver.saveIfNecessary();
        QVERIFY(recorder.saves.isEmpty());

        saver.changeOccurred();
        QVERIFY(saver.isPending());
        saver.saveIfNecessary();
        QCOMPARE(recorder.saves.size(), 1);
        QVERIFY(!saver.isPending());
        QVERIFY(neverWithinTwoIntervals([&] { return recorder.saves.size() > 1; }));
        QCOMPARE(recorder.saves.size(), 1);
    }

    void failedSaveIsTriedAgain()
    {
        FailingSaver parent;
        auto *saver = new AutoSaver(&parent, kInterval);
        saver->changeOccurred();
        saver->saveIfNecessary();
        QCOMPARE(parent.attempts, 1);
        QVERIFY(saver->isPending());

        // Without another change, the timer comes back to it.
        QTRY_COMPARE_WITH_TIMEOUT(parent.attempts, 2, 5000);
        QVERIFY(saver->isPending());
        parent.succeed = true;
        // And so does the owner going away.
        saver->saveIfNecessary();
        QCOMPARE(parent.attempts, 3);
        QVERIFY(!saver->isPending());
        QVERIFY(neverWithinTwoIntervals([&] { return parent.attempts > 3; }));
        QCOMPARE(parent.attempts, 3);
    }

    void parentWithoutSaveSlotIsLogged()
    {
        QObject parent;
        AutoSaver saver(&parent, kInterval);
        saver.changeOccurred();
        saver.saveIfNecessary();
        QCOMPARE(testing::CaptureAppender::shared()
                     ->matching(QStringLiteral("AutoSaver: error invoking slot save() on parent"))
                     .size(),
                 1);
    }

    void destroyedWhileActiveWarnsAndDoesNotSave()
    {
        SaveRecorder recorder;
        QPointer<AutoSaver> saver = new AutoSaver(&recorder, kInterval);
        saver->changeOccurred();
        delete saver;
        QCOMPARE(testing::CaptureAppender::shared()
                     ->matching(QStringLiteral(
                         "AutoSaver: still active when destroyed, changes not saved."))
                     .size(),
                 1);
        QVERIFY(neverWithinTwoIntervals([&] { return !recorder.saves.isEmpty(); }));
        QVERIFY(recorder.saves.isEmpty());
    }
};

PAVONA_TEST_MAIN(TestAutoSaver)
#include "tst_autosaver.moc"
