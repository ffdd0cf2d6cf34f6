#pragma once

#include <QCoreApplication>
#include <QString>
#include <QVector>

#include <memory>
#include <vector>

class QLockFile;

// One run at a time per working folder (its database) and per save folder. Each is held
// with a lock file: "runtime.dat.lock" beside the database, ".pavona-weibo.lock" in the save
// folder. A lock left behind by a process that has died (killed, crashed, or from before a
// reboot) is taken over; one whose process still runs refuses the run and names it.
// Used from the main thread, by the window for each download and by pavona-weibo-get for
// its whole run.
class RunLock final
{
    Q_DECLARE_TR_FUNCTIONS(RunLock)

public:
    // A lock another process holds.
    struct Holder
    {
        QString folder;   // the working folder or the save folder, as given
        QString lockFile; // its lock file, for a user who wants to look
        bool workingFolder = false;
        qint64 pid = 0; // 0: the lock file could not be read (it may have just gone)
        QString hostName;
        QString appName;
    };

    RunLock();
    // Releases what is held.
    ~RunLock();

    // Takes the lock of the working folder that holds databasePath and the lock of saveDir;
    // an empty path is left out. All or nothing: when another process holds either, neither
    // is held afterwards and holders() names who holds what. A lock file that cannot be made
    // at all (a read-only folder, a full disk) does not refuse the run, since no other run
    // can write there either; warnings() says so.
    bool acquire(const QString &databasePath, const QString &saveDir);
    void release();
    bool isHeld() const { return !m_held.empty(); }

    // Of the last acquire(). A lock path where something other than a lock file stands
    // refuses the run too, with no holder: refusal() names it.
    QVector<Holder> holders() const { return m_holders; }
    QStringList warnings() const { return m_warnings; }
    // One line for the user: which folder is in use by which process, and what to do.
    QString refusal() const;

    static QString workingFolderLockFile(const QString &databasePath);
    static QString saveFolderLockFile(const QString &saveDir);
    // What is wrong with what stands at a lock file's path, for the user ("not a lock file,
    // remove it: PATH"): anything but nothing or a plain file (a folder, a FIFO, a device, a
    // symbolic link). Empty when it may be used. Opens nothing, so that it never waits.
    static QString lockFileProblem(const QString &path);

private:
    Q_DISABLE_COPY(RunLock)

    bool take(const QString &folder, const QString &lockFile, bool workingFolder);

    std::vector<std::unique_ptr<QLockFile>> m_held;
    QVector<Holder> m_holders;
    // Lock paths where something else stands.
    QStringList m_problems;
    QStringList m_warnings;
};
