#include "WorkingFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Config.h"
#include "Logger/Logger.h"
#include "Outcome.h"

namespace {

std::function<bool(const QString &)> g_writableCheck;

bool isWritable(const QString &folder)
{
    if (g_writableCheck)
        return g_writableCheck(folder);
    const QFileInfo info(folder);
    return info.isDir() && info.isWritable();
}

bool isHomeFolder(const QString &folder)
{
    const QString home = QFileInfo(QDir::homePath()).canonicalFilePath();
    return !home.isEmpty() && QFileInfo(folder).canonicalFilePath() == home;
}

// Made owner-only: the folder holds the cookies and the database.
Outcome<void> makeDataFolder(const QString &folder)
{
    if (QFileInfo(folder).isDir())
        return Outcome<void>::success();
    if (!QDir().mkpath(folder))
        return Failure::of(
            Failure::Kind::Io,
            WorkingFolder::tr("%1 cannot be made").arg(QDir::toNativeSeparators(folder)));
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return Outcome<void>::success();
}

} // namespace

WorkingFolder WorkingFolder::choose()
{
    WorkingFolder chosen;
    // Empty when the folder the program was started in has been removed.
    const QString current = QDir::currentPath();
    chosen.m_startedIn = current;
    chosen.m_path = current;
    if (!current.isEmpty() && QFileInfo::exists(Config::configPath())) {
        chosen.m_reason = HoldsSettings;
        return chosen;
    }
    if (!current.isEmpty() && QFileInfo::exists(Config::databasePath())) {
        chosen.m_reason = HoldsDatabase;
        return chosen;
    }
    const bool writable = !current.isEmpty() && isWritable(current);
    const bool home = !current.isEmpty() && isHomeFolder(current);
    if (writable && !home) {
        chosen.m_reason = Writable;
        return chosen;
    }

    chosen.m_reason = home && writable ? HomeFolder : NotWritable;
    const QString data = Config::dataDir();
    const Outcome<void> made = makeDataFolder(data);
    if (!made) {
        chosen.m_error = made.errorText();
        return chosen;
    }
    if (!QDir::setCurrent(data)) {
        chosen.m_error = tr("%1 cannot be entered").arg(QDir::toNativeSeparators(data));
        return chosen;
    }
    chosen.m_path = QDir::currentPath();
    chosen.m_moved = true;
    return chosen;
}

QString WorkingFolder::description() const
{
    const QString path = QDir::toNativeSeparators(m_path);
    const QString startedIn =
        m_startedIn.isEmpty() ? tr("a folder that is gone") : QDir::toNativeSeparators(m_startedIn);
    switch (m_reason) {
    case HoldsSettings:
        return tr("Working folder %1: it holds config.ini.").arg(path);
    case HoldsDatabase:
        return tr("Working folder %1: it holds runtime.dat.").arg(path);
    case Writable:
        return tr("Working folder %1: the folder the program was started in.").arg(path);
    case HomeFolder:
    case NotWritable:
        break;
    }
    const QString why = m_reason == HomeFolder ? tr("started in the home folder %1").arg(startedIn)
                                               : tr("%1 cannot be written").arg(startedIn);
    if (!m_error.isEmpty())
        return tr("Working folder %1 (%2), since the data folder is not usable: %3.")
            .arg(path, why, m_error);
    return tr("Working folder %1: the data folder (%2).").arg(path, why);
}

void WorkingFolder::log() const
{
    if (!m_error.isEmpty())
        LOG_ERROR.noquote() << description();
    else if (m_reason == NotWritable)
        LOG_WARN.noquote() << description();
    else
        LOG_INFO.noquote() << description();
}

void WorkingFolder::setWritableCheck(std::function<bool(const QString &)> check)
{
    g_writableCheck = std::move(check);
}
