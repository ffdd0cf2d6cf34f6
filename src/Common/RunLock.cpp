#include "RunLock.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>

namespace {

// A lock file whose contents cannot be read is taken for left behind once it is this old;
// younger, its maker may still be writing it.
constexpr qint64 kUnreadableLockAgeMs = 2000;

QString lockErrorText(QLockFile::LockError error)
{
    switch (error) {
    case QLockFile::PermissionError:
        return RunLock::tr("no permission to write in its folder");
    default:
        return RunLock::tr("it cannot be written");
    }
}

} // namespace

RunLock::RunLock() = default;

RunLock::~RunLock()
{
    release();
}

QString RunLock::workingFolderLockFile(const QString &databasePath)
{
    return QFileInfo(databasePath).absoluteFilePath() + QStringLiteral(".lock");
}

QString RunLock::saveFolderLockFile(const QString &saveDir)
{
    return QDir(saveDir).absoluteFilePath(QStringLiteral(".pavona-weibo.lock"));
}

bool RunLock::acquire(const QString &databasePath, const QString &saveDir)
{
    release();
    m_holders.clear();
    m_problems.clear();
    m_warnings.clear();
    // Both are tried even when the first is refused, so that the user learns about each.
    bool taken = true;
    if (!databasePath.isEmpty()) {
        taken = take(QFileInfo(databasePath).absolutePath(), workingFolderLockFile(databasePath),
                     true) &&
                taken;
    }
    if (!saveDir.isEmpty())
        taken = take(saveDir, saveFolderLockFile(saveDir), false) && taken;
    if (!taken)
        release();
    return taken;
}

void RunLock::release()
{
    // Unlocking deletes the lock file.
    m_held.clear();
}

QString RunLock::lockFileProblem(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isSymLink() && (!info.exists() || info.isFile()))
        return QString();
    return tr("not a lock file, remove it: %1").arg(QDir::toNativeSeparators(path));
}

bool RunLock::take(const QString &folder, const QString &lockFile, bool workingFolder)
{
    // QLockFile would open a FIFO to read who holds it, and wait there for ever.
    const QString problem = lockFileProblem(lockFile);
    if (!problem.isEmpty()) {
        m_problems.append(problem);
        return false;
    }
    auto lock = std::make_unique<QLockFile>(lockFile);
    // Runs last for hours: only a dead holder makes a lock stale, never its age.
    lock->setStaleLockTime(0);
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (lock->tryLock(0)) {
            m_held.push_back(std::move(lock));
            return true;
        }
        if (lock->error() != QLockFile::LockFailedError) {
            m_warnings.append(
                tr("Cannot make the lock file %1 (%2); going on without it.")
                    .arg(QDir::toNativeSeparators(lockFile), lockErrorText(lock->error())));
            return true;
        }
        Holder holder;
        holder.folder = folder;
        holder.lockFile = lockFile;
        holder.workingFolder = workingFolder;
        if (lock->getLockInfo(&holder.pid, &holder.hostName, &holder.appName)) {
            m_holders.append(holder);
            return false;
        }
        // Gone meanwhile, or left empty by a process that died while making it: such a
        // file is removed only when no live process holds its lock (QLockFile checks).
        // A time ahead of the clock says nothing about its age.
        const QFileInfo info(lockFile);
        const qint64 age = info.lastModified().msecsTo(QDateTime::currentDateTime());
        if (info.exists() && (age > kUnreadableLockAgeMs || age < 0))
            lock->removeStaleLockFile();
        if (attempt == 2) {
            holder.pid = 0;
            m_holders.append(holder);
        }
    }
    return false;
}

QString RunLock::refusal() const
{
    QStringList parts;
    for (const Holder &holder : m_holders) {
        const QString folder = QDir::toNativeSeparators(holder.folder);
        QString who;
        if (holder.pid <= 0) {
            who = tr("another run (its lock file %1 cannot be read)")
                      .arg(QDir::toNativeSeparators(holder.lockFile));
        } else {
            const QString app = holder.appName.isEmpty() ? tr("another program") : holder.appName;
            who = holder.hostName.isEmpty()
                      ? tr("%1 (process %2)").arg(app).arg(holder.pid)
                      : tr("%1 (process %2 on %3)").arg(app).arg(holder.pid).arg(holder.hostName);
        }
        parts.append(holder.workingFolder
                         ? tr("the working folder %1 is in use by %2").arg(folder, who)
                         : tr("the save folder %1 is in use by %2").arg(folder, who));
    }
    QString text = m_problems.join(QStringLiteral("; "));
    if (parts.isEmpty())
        return text;
    if (!text.isEmpty())
        text += QStringLiteral("; ");
    QString held = parts.join(QStringLiteral("; "));
    held[0] = held[0].toUpper();
    return text + held +
           tr(". One run at a time may use a working folder or a save folder: try again "
              "when that run has ended.");
}
