#include "BatchJob.h"

#include <QThread>
#include <QTimer>

#include "Console.h"
#include "Logger/Logger.h"

BatchJob::BatchJob(const GetOptions &options, const QStringList &userIds,
                   const QHash<QString, QString> &nicknames, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_userIds(userIds)
    , m_nicknames(nicknames)
{}

BatchJob::~BatchJob()
{
    delete m_job;
    qDeleteAll(m_finishedJobs);
}

int BatchJob::exitCode(int listsUnread, bool someFailed)
{
    // A user not read at all is worse than a user with some images lost.
    if (listsUnread > 0)
        return GetJob::ListUnreadable;
    return someFailed ? GetJob::SomeFailed : GetJob::Done;
}

void BatchJob::start()
{
    if (m_userIds.isEmpty()) {
        Console::err(tr("pavona-weibo-get: the database holds no user yet; nothing to do."));
        end(GetJob::Done);
        return;
    }
    startNext();
}

void BatchJob::startNext()
{
    if (m_ended)
        return;
    if (m_next >= m_userIds.size()) {
        end(exitCode(m_listsUnread, m_someFailed));
        return;
    }
    GetOptions options = m_options;
    options.userId = m_userIds.at(m_next++);
    ++m_usersRun;
    if (m_options.isBatch()) {
        const QString nickname = Console::printable(m_nicknames.value(options.userId));
        Console::out(tr("user %1 of %2: %3")
                         .arg(m_next)
                         .arg(m_userIds.size())
                         .arg(nickname.isEmpty() ? options.userId
                                                 : options.userId + QLatin1Char(' ') + nickname));
    }
    LOG_INFO.noquote() << QStringLiteral("User %1 of %2: %3")
                              .arg(m_next)
                              .arg(m_userIds.size())
                              .arg(options.userId);
    m_job = new GetJob(options, this);
    connect(m_job, &GetJob::finished, this, &BatchJob::userFinished);
    m_job->start();
}

void BatchJob::userFinished(int code)
{
    GetJob *job = m_job;
    m_job = nullptr;
    m_albumsListed += job->albumsListed();
    m_total += job->summary();
    const GetJob::AlbumPlan &plan = job->plan();
    m_plan.toRead += plan.toRead;
    m_plan.imagesStated += plan.imagesStated;
    m_plan.unchanged += plan.unchanged;
    m_plan.passedOver += plan.passedOver;
    m_finishedJobs.append(job);

    switch (code) {
    case GetJob::Done:
        break;
    case GetJob::SomeFailed:
        m_someFailed = true;
        break;
    case GetJob::ListUnreadable:
        ++m_listsUnread;
        break;
    default:
        // Bad usage, a database that cannot be written, a signal: no further user.
        end(code);
        return;
    }
    // A signal that came while the job was ending anyway ends the batch all the same.
    if (m_interrupted) {
        end(128 + m_signal);
        return;
    }
    QTimer::singleShot(0, this, &BatchJob::nextAtTopLevel);
}

void BatchJob::nextAtTopLevel()
{
    // A user's run can end inside one of its own waits for the database, a nested event loop
    // entered from a hidden page's script call: its engine may go, and the next user start, only
    // once everything of it is off the stack, which is when the outermost loop runs this.
    if (QThread::currentThread()->loopLevel() > 1) {
        QTimer::singleShot(0, this, &BatchJob::nextAtTopLevel);
        return;
    }
    qDeleteAll(m_finishedJobs);
    m_finishedJobs.clear();
    startNext();
}

void BatchJob::interrupt(int signalNumber)
{
    if (m_ended || m_interrupted)
        return;
    m_interrupted = true;
    m_signal = signalNumber;
    if (m_job) {
        m_job->interrupt(signalNumber);
        return;
    }
    // Between two users.
    end(128 + signalNumber);
}

QString BatchJob::totalLine() const
{
    QString users = m_usersRun < m_userIds.size()
                        ? tr("users: %1 of %2, of which %3 failed")
                              .arg(m_usersRun)
                              .arg(m_userIds.size())
                              .arg(m_listsUnread)
                        : tr("users: %1, of which %2 failed").arg(m_usersRun).arg(m_listsUnread);
    QStringList parts{users};
    if (m_options.dryRun) {
        parts << tr("albums: %1").arg(m_albumsListed) << tr("albums to read: %1").arg(m_plan.toRead)
              << tr("images they state: %1").arg(m_plan.imagesStated)
              << tr("albums unchanged (not read again): %1").arg(m_plan.unchanged)
              << tr("albums passed over: %1").arg(m_plan.passedOver);
    } else if (!m_options.downloads()) {
        parts << tr("albums: %1").arg(m_albumsListed);
    } else {
        parts << GetJob::summaryLines(m_total);
    }
    //: Between the parts of the batch's total line.
    return parts.join(tr("; "));
}

void BatchJob::end(int code)
{
    if (m_ended)
        return;
    m_ended = true;
    if (m_options.isBatch())
        Console::out(totalLine());
    LOG_INFO << "Users run:" << m_usersRun << "of" << m_userIds.size()
             << "album lists unread:" << m_listsUnread;
    LOG_TRACE << "Exit code" << code;
    QMetaObject::invokeMethod(
        this, [this, code] { emit finished(code); }, Qt::QueuedConnection);
}
