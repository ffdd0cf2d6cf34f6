#pragma once

#include <QCoreApplication>
#include <QString>

#include <functional>

// Picks the folder that holds config.ini, runtime.dat and log/, and changes into it. The
// current folder is kept when it already holds config.ini or runtime.dat, or when it can be
// written and is not the home folder itself. Otherwise (a start from the desktop's menu or a
// cron job, both of which begin in the home folder, or a folder that cannot be written) the
// data folder is used, so that the window and pavona-weibo-get share one config.ini and
// runtime.dat wherever they are started. Both programs call choose() first thing, before
// anything reads a path of the working folder.
class WorkingFolder final
{
    Q_DECLARE_TR_FUNCTIONS(WorkingFolder)

public:
    enum Reason {
        HoldsSettings, // the current folder holds config.ini
        HoldsDatabase, // ... or runtime.dat
        Writable,      // ... or can be written and is not the home folder
        HomeFolder,    // the home folder without either file: the data folder is used
        NotWritable,   // the current folder cannot be written (or is gone): the data folder
    };

    static WorkingFolder choose();

    // The folder in use; the current folder afterwards.
    QString path() const { return m_path; }
    Reason reason() const { return m_reason; }
    // The current folder before choose(); empty when it was gone. Relative paths the user
    // typed mean this one.
    QString startedIn() const { return m_startedIn; }
    // Changed into the data folder.
    bool movedToDataFolder() const { return m_moved; }
    // The data folder could not be made or entered: the current folder stays, whatever it is.
    QString error() const { return m_error; }

    // One line on where the files go and why.
    QString description() const;
    // Writes description() into the log: a warning when the data folder was wanted because
    // the current folder cannot be written, an error when the data folder failed.
    void log() const;

    // Tuning hook for tests: whether a folder counts as writable (by default the file system
    // is asked). An empty function brings back the default.
    static void setWritableCheck(std::function<bool(const QString &)> check);

private:
    WorkingFolder() = default;

    QString m_path;
    QString m_startedIn;
    Reason m_reason = Writable;
    bool m_moved = false;
    QString m_error;
};
