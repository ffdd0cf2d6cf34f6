#pragma once

#include <QMutex>
#include <QSet>
#include <QString>
#include <QVector>

#include "Common/Records.h"

// Completed images on their way into the database. It answers for an image
// from the moment it completed until its row says so. Thread-safe: filled by
// the image workers, emptied by the service thread.
class SuccessQueue final
{
public:
    struct Entry
    {
        RemoteImage image;
        // When the image completed, in milliseconds since the epoch.
        qint64 completed = 0;
    };

    SuccessQueue() = default;

    // Any thread. A pending entry waits for the service; an entry that is not
    // pending only answers for the image during this run. Answers true when
    // the service has not been asked to come for the pending entries yet.
    bool add(const Entry &entry, bool pending);
    bool contains(const RemoteImage &image) const;
    bool hasPending() const;
    // Whether the last attempt left entries that it could not write.
    bool hasRetries() const;
    // The entries waiting now, in order, left where they are.
    QVector<Entry> pendingEntries() const;
    // Forgets every image, pending or not.
    void clear();

    // Service thread: takes every pending entry; generation is what settle()
    // is then given.
    QVector<Entry> takePending(int *generation);
    // After an attempt: written images are the database's to answer for now;
    // entries to retry are pending again (for the next write); the rest keep
    // answering for this run but are not written again.
    void settle(int generation, const QVector<RemoteImage> &written, const QVector<Entry> &retry);

private:
    Q_DISABLE_COPY(SuccessQueue)

    mutable QMutex m_lock;
    QSet<RemoteImage> m_known;
    QVector<Entry> m_pending;
    bool m_wakeAsked = false;
    bool m_retrying = false;
    int m_generation = 0;
};
