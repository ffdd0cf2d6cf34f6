#include "TakenNames.h"

#include <QDir>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace {

struct Folders
{
    QMutex mutex;
    // Folder (as the images name it) -> the names known in it.
    QHash<QString, QSet<QString>> names;
};

Folders &folders()
{
    static Folders shared;
    return shared;
}

QString folderKey(const QString &folder)
{
    return QDir::cleanPath(folder);
}

} // namespace

void TakenNames::offer(const QString &folder, const QSet<QString> &names)
{
    Folders &all = folders();
    const QMutexLocker lock(&all.mutex);
    all.names.insert(folderKey(folder), names);
}

void TakenNames::withdraw(const QString &folder)
{
    Folders &all = folders();
    const QMutexLocker lock(&all.mutex);
    all.names.remove(folderKey(folder));
}

bool TakenNames::mayBeTaken(const QString &folder, const QString &name)
{
    Folders &all = folders();
    const QMutexLocker lock(&all.mutex);
    const auto found = all.names.constFind(folderKey(folder));
    return found == all.names.constEnd() || found->contains(name);
}

void TakenNames::add(const QString &folder, const QString &name)
{
    Folders &all = folders();
    const QMutexLocker lock(&all.mutex);
    const auto found = all.names.find(folderKey(folder));
    if (found != all.names.end())
        found->insert(name);
}
