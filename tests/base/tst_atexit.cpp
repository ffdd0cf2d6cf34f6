#include <QThread>

#include <atomic>

#include "base/at_exit.h"
#include "base/lazy_instance.h"
#include "common/CaptureAppender.h"
#include "common/TestEnvironment.h"

namespace {

QStringList g_calls;

void record(void *param)
{
    g_calls.append(*static_cast<QString *>(param));
}

std::atomic<int> g_constructed{0};
std::atomic<int> g_destroyed{0};

struct SlowObject
{
    SlowObject()
    {
        // Long enough that racing threads find the word in its "creating" state.
        QThread::msleep(100);
        ++g_constructed;
    }
    ~SlowObject() { ++g_destroyed; }
};

struct First
{
    ~First() { g_calls.append(QStringLiteral("~First")); }
};
struct Second
{
    ~Second() { g_calls.append(QStringLiteral("~Second")); }
};

} // namespace

class TestAtExit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_capture = testing::CaptureAppender::install(); }
    void init()
    {
        g_calls.clear();
        m_capture->clear();
    }
    void callbacksRunInReverseOrder();
    void nullCallbackIsLoggedAndKept();
    void secondManagerIsLogged();
    void racingThreadsCreateOneInstance();
    void instancesGoInReverseOrderOfCreation();

private:
    testing::CaptureAppender *m_capture = nullptr;
};

void TestAtExit::callbacksRunInReverseOrder()
{
    QString a = QStringLiteral("A"), b = QStringLiteral("B"), c = QStringLiteral("C");
    {
        base::AtExitManager manager;
        base::AtExitManager::RegisterCallback(&record, &a);
        base::AtExitManager::RegisterCallback(&record, &b);
        base::AtExitManager::RegisterCallback(&record, &c);
        QVERIFY(g_calls.isEmpty());
    }
    QCOMPARE(g_calls, (QStringList{"C", "B", "A"}));
}

void TestAtExit::nullCallbackIsLoggedAndKept()
{
    QString a = QStringLiteral("A");
    {
        base::AtExitManager manager;
        base::AtExitManager::RegisterCallback(nullptr, nullptr);
        base::AtExitManager::RegisterCallback(&record, &a);
    }
    QVERIFY(m_capture->contains(QStringLiteral("Error|Check failed: func. ")));
    QCOMPARE(g_calls, QStringList{"A"});
}

void TestAtExit::secondManagerIsLogged()
{
    // The test's main() already keeps one manager.
    QString a = QStringLiteral("A");
    {
        base::AtExitManager inner;
        QVERIFY(m_capture->contains(QStringLiteral("Error|Check failed: !g_top_manager. ")));
        base::AtExitManager::RegisterCallback(&record, &a);
    }
    QCOMPARE(g_calls, QStringList{"A"});
}

void TestAtExit::racingThreadsCreateOneInstance()
{
    g_constructed = 0;
    g_destroyed = 0;
    {
        base::AtExitManager manager;
        base::LazyInstance<SlowObject> lazy;
        constexpr int kThreads = 8;
        std::atomic<SlowObject *> seen[kThreads];
        QList<QThread *> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.append(QThread::create([&, i] { seen[i] = lazy.get(); }));
            threads.last()->start();
        }
        for (QThread *thread : qAsConst(threads)) {
            QVERIFY(thread->wait(10000));
            delete thread;
        }
        QCOMPARE(g_constructed.load(), 1);
        for (int i = 1; i < kThreads; ++i)
            QCOMPARE(seen[i].load(), seen[0].load());
        QCOMPARE(lazy.peek(), seen[0].load());
        QCOMPARE(g_destroyed.load(), 0);
    }
    QCOMPARE(g_destroyed.load(), 1);
}

void TestAtExit::instancesGoInReverseOrderOfCreation()
{
    base::LazyInstance<First> first;
    base::LazyInstance<Second> second;
    {
        base::AtExitManager manager;
        second.get();
        first.get();
    }
    QCOMPARE(g_calls, (QStringList{"~First", "~Second"}));
    QCOMPARE(first.peek(), nullptr);
    QCOMPARE(second.peek(), nullptr);
}

PAVONA_TEST_MAIN(TestAtExit)
#include "tst_atexit.moc"
