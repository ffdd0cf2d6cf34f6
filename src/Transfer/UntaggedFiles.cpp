#include "UntaggedFiles.h"

#include <QDir>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include "Database/SourceTag.h"
#include "Transfer/PartialFile.h"

namespace {

struct Offers
{
    QMutex mutex;
    // Folder (as the images name it) -> its files not claimed yet.
    QHash<QString, QVector<AlbumFiles::Untagged>> byFolder;
};

Offers &offers()
{
    static Offers shared;
    return shared;
}

QString folderKey(const QString &folder)
{
    return QDir::cleanPath(folder);
}

} // namespace

void UntaggedFiles::offer(const QString &folder, const QVector<AlbumFiles::Untagged> &files)
{
    Offers &all = offers();
    const QMutexLocker lock(&all.mutex);
    if (files.isEmpty())
        all.byFolder.remove(folderKey(folder));
    else
        all.byFolder.insert(folderKey(folder), files);
}

void UntaggedFiles::withdraw(const QString &folder)
{
    offer(folder, {});
}

QString UntaggedFiles::claim(const QString &folder, const PartialFile &partial)
{
    const QString key = folderKey(folder);
    QVector<AlbumFiles::Untagged> candidates;
    {
        Offers &all = offers();
        const QMutexLocker lock(&all.mutex);
        const auto found = all.byFolder.constFind(key);
        if (found == all.byFolder.constEnd())
            return QString();
        for (const AlbumFiles::Untagged &file : *found) {
            if (file.size == partial.size())
                candidates.append(file);
        }
    }
    // The bytes are compared without the lock: another worker may claim the same file
    // meanwhile, and only the first to take it out of the offer has it.
    const QDir dir(folder);
    for (const AlbumFiles::Untagged &file : qAsConst(candidates)) {
        const QString path = dir.filePath(file.name);
        bool exists = false;
        if (!SourceTag::read(path, &exists).isEmpty() || !exists || !partial.hasSameContent(path))
            continue;
        Offers &all = offers();
        const QMutexLocker lock(&all.mutex);
        const auto offered = all.byFolder.find(key);
        if (offered == all.byFolder.end())
            return QString();
        for (int i = 0; i < offered->size(); ++i) {
            if (offered->at(i).name == file.name) {
                offered->remove(i);
                return path;
            }
        }
    }
    return QString();
}
