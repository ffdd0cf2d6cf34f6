#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>

#include "Download/RunSummary.h"
#include "GetCommandLine.h"
#include "GetJob.h"

// The users of one run of pavona-weibo-get, one after another, each a GetJob of its own in
// this one process: the lock, the pace of page loads, the service's pauses and the database
// connection are the process's, so they hold across users. A user whose album list cannot be
// read is reported by its job and the next one runs. A batch (several users, --users or
// --recorded) heads each user's block with "user 2 of 14: ID NICKNAME" and ends with a total;
// a run of one ID prints what that user's job prints and nothing more. Ends with finished(exit
// code).
class BatchJob final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(BatchJob)

public:
    // options holds what every user's job shares; nicknames, those recorded, for the headings.
    BatchJob(const GetOptions &options, const QStringList &userIds,
             const QHash<QString, QString> &nicknames, QObject *parent = nullptr);
    ~BatchJob() override;

    void start();
    // SIGINT or SIGTERM: the user under way stops as the window's stop button does, and no
    // other starts.
    void interrupt(int signalNumber);

    // The batch's exit code from its users': a signal, a database that cannot be written or
    // bad usage ends the batch with that code; otherwise 3 when some user's album list could
    // not be read, 1 when some images, pages or albums failed, 0 when all went well.
    static int exitCode(int listsUnread, bool someFailed);

    // The total line of a batch.
    QString totalLine() const;

signals:
    void finished(int exitCode);

private:
    void startNext();
    void userFinished(int code);
    void nextAtTopLevel();
    void end(int code);

    GetOptions m_options;
    QStringList m_userIds;
    QHash<QString, QString> m_nicknames;
    int m_next = 0;
    QPointer<GetJob> m_job;
    // Users' jobs that have ended, deleted by nextAtTopLevel().
    QVector<GetJob *> m_finishedJobs;

    // What the users run so far did.
    int m_usersRun = 0;
    int m_listsUnread = 0;
    bool m_someFailed = false;
    int m_albumsListed = 0;
    RunSummary m_total;
    GetJob::AlbumPlan m_plan;
    bool m_interrupted = false;
    int m_signal = 0;
    bool m_ended = false;
};
