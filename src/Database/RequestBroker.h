#pragma once

#include <QEventLoop>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <QVariant>
#include <QWaitCondition>

#include <atomic>
#include <memory>

// Carries a service's blocking requests into its thread and the answers back:
// the thread that serves them, request ids, the answers waiting to be taken and
// the callers' waits. Answers usually come back within microseconds, so a
// caller polls for a moment before it sleeps in a local event loop; every
// request has an id of its own, so overlapping calls of one kind (from two
// threads, or nested through a waiting loop) each get their own answer.
class RequestBroker final
{
public:
    RequestBroker();
    ~RequestBroker();

    QThread *thread() const;
    bool isServiceThread() const { return QThread::currentThread() == thread(); }
    void start();
    // Serves what was sent before the stop, then ends the thread and waits for it.
    void stop();

    // While not accepting, call() answers its failure value at once.
    void setAccepting(bool accepting) { m_accepting = accepting; }
    bool isAccepting() const { return m_accepting.load(); }

    // Runs one blocking request: emitRequest(id) is called once, then the caller
    // waits until finishSignal carries that id back, and takes the answer kept
    // under it.
    template <typename Sender, typename Emit>
    QVariant call(Sender *sender, void (Sender::*finishSignal)(quint64), Emit emitRequest,
                  const QVariant &failure)
    {
        if (!isAccepting())
            return failure;
        const quint64 request = m_nextRequest.fetch_add(1, std::memory_order_relaxed);
        QEventLoop loop;
        QObject::connect(sender, finishSignal, &loop, [&loop, request](quint64 done) {
            if (done == request)
                loop.quit();
        });
        emitRequest(request);
        if (!answeredSoon(request))
            loop.exec();
        // The loop also ends when the application is asked to exit, and every loop started
        // after that returns at once; the service may then still be about to run work that
        // refers to the caller's stack, so the caller waits for the answer without a loop.
        return takeWhenKept(request);
    }

    // Service thread: keeps the answer for its caller and lets notify() announce
    // it (the finish signal that ends the caller's loop).
    template <typename Notify> void answer(quint64 request, const QVariant &value, Notify notify)
    {
        keep(request, value);
        notify();
        // Only now may a polling caller go on: were it to drop its loop while the
        // finish event is being posted to it, both threads would fight over its
        // event queue.
        m_answered.fetch_add(1, std::memory_order_release);
    }

private:
    Q_DISABLE_COPY(RequestBroker)

    bool answeredSoon(quint64 request);
    void keep(quint64 request, const QVariant &value);
    QVariant takeWhenKept(quint64 request);

    std::atomic<bool> m_accepting{false};
    QMutex m_answerLock;
    QWaitCondition m_answerKept;
    QHash<quint64, QVariant> m_answers;
    std::atomic<quint64> m_nextRequest{1};
    // How many answers have been kept; the service thread polls while it grows.
    std::atomic<quint64> m_answered{0};
    std::unique_ptr<QThread> m_thread;
};
