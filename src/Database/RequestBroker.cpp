#include "RequestBroker.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutexLocker>

namespace {

// How long both sides keep polling before they go to sleep. A call's answer
// usually comes back well within this, and sleeping threads are slow to wake.
constexpr qint64 kServiceSpinNs = 200000;
constexpr qint64 kCallerSpinNs = 100000;

// Serves posted events like QThread::exec(), but after answering a caller
// keeps polling for a short while before it sleeps: a caller often asks again
// at once and should not pay for waking this thread up. Work that nobody waits
// for (a completed image, a timer) lets it sleep at once.
class ServiceThread final : public QThread
{
public:
    explicit ServiceThread(const std::atomic<quint64> &answered)
        : m_answered(answered)
    {}

    void stop()
    {
        m_stop = true;
        if (QAbstractEventDispatcher *dispatcher = eventDispatcher())
            dispatcher->wakeUp();
    }

protected:
    void run() override
    {
        QAbstractEventDispatcher *dispatcher = eventDispatcher();
        QElapsedTimer idle;
        quint64 answers = m_answered.load();
        bool polling = false;
        const auto answeredMeanwhile = [&] {
            const quint64 now = m_answered.load(std::memory_order_acquire);
            if (now == answers)
                return;
            answers = now;
            polling = true;
            idle.restart();
        };
        while (!m_stop.load()) {
            const bool served = dispatcher->processEvents(QEventLoop::AllEvents);
            answeredMeanwhile();
            if (served)
                continue;
            if (polling && idle.nsecsElapsed() < kServiceSpinNs) {
                // Polling must not keep a caller on the same core from running.
                QThread::yieldCurrentThread();
                continue;
            }
            polling = false;
            dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            answeredMeanwhile();
        }
        // Requests sent before the stop (a removal, an export) are still served.
        QCoreApplication::sendPostedEvents();
    }

private:
    const std::atomic<quint64> &m_answered;
    std::atomic<bool> m_stop{false};
};

} // namespace

RequestBroker::RequestBroker()
    : m_thread(std::make_unique<ServiceThread>(m_answered))
{}

RequestBroker::~RequestBroker()
{
    stop();
}

QThread *RequestBroker::thread() const
{
    return m_thread.get();
}

void RequestBroker::start()
{
    m_thread->start(QThread::InheritPriority);
}

void RequestBroker::stop()
{
    m_accepting = false;
    static_cast<ServiceThread *>(m_thread.get())->stop();
    m_thread->wait();
}

bool RequestBroker::answeredSoon(quint64 request)
{
    // From the service thread itself nobody else would answer.
    if (isServiceThread())
        return false;
    QElapsedTimer timer;
    timer.start();
    quint64 seen = 0;
    for (unsigned round = 0;; ++round) {
        const quint64 answered = m_answered.load(std::memory_order_acquire);
        if (answered != seen) {
            seen = answered;
            QMutexLocker locker(&m_answerLock);
            if (m_answers.contains(request))
                return true;
        }
        if (round % 16 == 15) {
            if (timer.nsecsElapsed() >= kCallerSpinNs)
                return false;
            QThread::yieldCurrentThread();
        }
    }
}

void RequestBroker::keep(quint64 request, const QVariant &value)
{
    QMutexLocker locker(&m_answerLock);
    m_answers.insert(request, value);
    m_answerKept.wakeAll();
}

QVariant RequestBroker::takeWhenKept(quint64 request)
{
    QMutexLocker locker(&m_answerLock);
    // Every request sent is answered, a stop included: the service serves what was sent
    // before it ends.
    while (!m_answers.contains(request))
        m_answerKept.wait(&m_answerLock);
    return m_answers.take(request);
}
