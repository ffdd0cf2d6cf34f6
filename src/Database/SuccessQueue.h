#pragma once

#include <QMutex>
#include <QSet>
#include <QString>
#include <QVector>
#include <QWaitCondition>

#include <atomic>

#include "Common/Records.h"

// Completed images on their way into the database. It answers for an image
// from the moment it completed until its row says so, and lets the caller that
// reported it wait until the service has tried to write it. Thread-safe:
// filled by the image workers, emptied by the service thread.
class SuccessQueue final
{
public:
    struct Entry
    {
        RemoteImage image;
        // When the image completed, in the database's local time format.
        QString time;
    };

    SuccessQueue() = default;

    // Any thread. A pending entry waits for the service and answers the ticket
    // to wait for; wake is set when the service has not been asked to come yet.
    // An entry that is not pending only answers for the image during this run.
    quint64 add(const Entry &entry, bool pending, bool *wake);
    bool contains(const RemoteImage &image) const;
    // Until every entry up to the ticket has been tried once; false after the
    // time-out.
    bool waitTried(quint64 ticket, int timeoutMs) const;
    bool hasPending() const;
    // Forgets every image, pending or not; waiting callers go on.
    void clear();

    // Service thread: takes every pending entry; lastTicket and generation are
    // what settle() is then given.
    QVector<Entry> takePending(quint64 *lastTicket, int *generation);
    // After an attempt: written images are the database's to answer for now;
    // entries to retry are pending again (for the next timed or final save);
    // the rest keep answering for this run but are not written again.
    void settle(quint64 lastTicket, int generation, const QVector<RemoteImage> &written,
                const QVector<Entry> &retry);

private:
    Q_DISABLE_COPY(SuccessQueue)

    mutable QMutex m_lock;
    mutable QWaitCondition m_triedChanged;
    QSet<RemoteImage> m_known;
    QVector<Entry> m_pending;
    bool m_wakeAsked = false;
    quint64 m_lastTicket = 0;
    int m_generation = 0;
    std::atomic<quint64> m_tried{0};
};
