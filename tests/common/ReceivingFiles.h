#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <unistd.h>

namespace testing {

// The files a process is receiving images into in folder, as paths whose size can be read: its
// hidden partial files there, and the files without a name it holds open there (their entries
// under /proc/PID/fd, which the kernel shows as "FOLDER/#INODE (deleted)").
inline QStringList receivingFiles(const QString &folder,
                                  qint64 pid = QCoreApplication::applicationPid())
{
    QStringList found;
    const QDir dir(folder);
    for (const QString &name :
         dir.entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden))
        found.append(dir.filePath(name));
    const QByteArray prefix = QFile::encodeName(QDir::cleanPath(dir.absolutePath())) + "/#";
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd :
         descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[4096];
        const ssize_t size = ::readlink(QFile::encodeName(descriptors.filePath(fd)).constData(),
                                        target, sizeof target);
        const QByteArray link = size > 0 ? QByteArray(target, int(size)) : QByteArray();
        if (link.startsWith(prefix) && link.endsWith(" (deleted)") &&
            !link.mid(prefix.size()).contains('/'))
            found.append(descriptors.filePath(fd));
    }
    return found;
}

// The bytes received so far into the first of them; 0 while there is none.
inline qint64 receivedBytes(const QString &folder, qint64 pid = QCoreApplication::applicationPid())
{
    const QStringList files = receivingFiles(folder, pid);
    return files.isEmpty() ? 0 : QFileInfo(files.first()).size();
}

// The files of folder that hold some of their image already: transfers under way.
inline int receivingFilesUnderWay(const QString &folder,
                                  qint64 pid = QCoreApplication::applicationPid())
{
    int underWay = 0;
    for (const QString &path : receivingFiles(folder, pid))
        underWay += QFileInfo(path).size() > 0 ? 1 : 0;
    return underWay;
}

} // namespace testing
