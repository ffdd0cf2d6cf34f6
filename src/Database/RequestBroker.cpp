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

// Serves posted events like QThread::exec(), but after the last one keeps
// polling for a short while before it sleeps, so that a caller waiting for an
// answer does not pay for waking this thread up.
class ServiceThread final : public QThread
{
public:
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
        idle.start();
        while (!m_stop.load()) {
            if (dispatcher->processEvents(QEventLoop::AllEvents)) {
                idle.restart();
            } else if (idle.nsecsElapsed() < kServiceSpinNs) {
                // Polling must not keep a caller on the same core from running.
                QThread::yieldCurrentThread();
            } else {
                dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
                idle.restart();
            }
        }
        // Requests sent before the stop (a removal, an export) are still served.
        QCoreApplication::sendPostedEvents();
    }

private:
    std::atomic<bool> m_stop{false};
};

} // namespace

RequestBroker::RequestBroker()
    : m_thread(std::make_unique<ServiceThread>())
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
}

QVariant RequestBroker::take(quint64 request)
{
    QMutexLocker locker(&m_answerLock);
    return m_answers.take(request);
}
