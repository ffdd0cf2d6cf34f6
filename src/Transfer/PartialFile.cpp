#include "PartialFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>

#include "Database/SourceTag.h"
#include "Logger/Logger.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kCompareChunk = 64 * 1024;

// Partial files in flight in this process. Two workers never share one, so a
// duplicate of an image that is still being fetched cannot wipe the other's bytes.
QMutex g_claimLock;
QSet<QString> g_claimed;

bool claim(const QString &path)
{
    QMutexLocker locker(&g_claimLock);
    if (g_claimed.contains(path))
        return false;
    g_claimed.insert(path);
    return true;
}

void unclaim(const QString &path)
{
    QMutexLocker locker(&g_claimLock);
    g_claimed.remove(path);
}

QString errnoText()
{
    return qt_error_string(errno);
}

bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

qint64 readAt(int fd, char *buffer, qint64 size, qint64 offset)
{
    qint64 total = 0;
    while (total < size) {
        const ssize_t got =
            ::pread(fd, buffer + total, size_t(size - total), off_t(offset + total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        total += got;
    }
    return total;
}

std::atomic<bool> g_unnamedAllowed{true};

// An unnamed file is given its name through its entry in /proc, which a system without /proc
// lacks: there every file gets its hidden name from the start.
bool unnamedFilesUsable()
{
    static const bool procMounted = ::access("/proc/self/fd", X_OK) == 0;
    return procMounted && g_unnamedAllowed.load();
}

QByteArray descriptorPath(int fd)
{
    return "/proc/self/fd/" + QByteArray::number(fd);
}

// Gives the file open as fd the name path; never replaces what is there (errno EEXIST then).
bool linkDescriptor(int fd, const QByteArray &path)
{
    return ::linkat(AT_FDCWD, descriptorPath(fd).constData(), AT_FDCWD, path.constData(),
                    AT_SYMLINK_FOLLOW) == 0;
}

bool processRuns(qint64 pid)
{
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

} // namespace

PartialFile::PartialFile(const QString &folder, const QString &url)
    : m_sourceId(sourceId(url))
{
    m_path = QDir(folder).filePath(fileNameOf(m_sourceId));
}

PartialFile::~PartialFile()
{
    discard();
}

QByteArray PartialFile::sourceId(const QString &url)
{
    return SourceTag::idOf(url);
}

QString PartialFile::fileNameFor(const QString &url)
{
    return fileNameOf(sourceId(url));
}

QString PartialFile::fileNameOf(const QByteArray &sourceId)
{
    static const QString suffix = QLatin1Char('.') +
                                  QString::number(QCoreApplication::applicationPid()) +
                                  QStringLiteral(".part");
    return QLatin1Char('.') + QString::fromLatin1(sourceId.left(16)) + suffix;
}

const char *PartialFile::sourceAttribute()
{
    return SourceTag::attribute();
}

PartialFile::Owner PartialFile::ownerOf(const QString &path, const QByteArray &sourceId)
{
    switch (SourceTag::ownerOf(path, sourceId)) {
    case SourceTag::Owner::None:
        return Owner::None;
    case SourceTag::Owner::Same:
        return Owner::Image;
    case SourceTag::Owner::Other:
        return Owner::Other;
    case SourceTag::Owner::Untagged:
        break;
    }
    return Owner::Untagged;
}

int PartialFile::removeStaleFiles(const QString &folder)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\.[0-9a-f]{16}(?:\\.([0-9]{1,10}))?\\.part$"));
    const qint64 ownPid = QCoreApplication::applicationPid();
    int removed = 0;
    const QStringList names =
        QDir(folder).entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (!match.hasMatch())
            continue;
        if (match.lastCapturedIndex() >= 1 && !match.captured(1).isEmpty()) {
            const qint64 pid = match.captured(1).toLongLong();
            if (pid == ownPid || processRuns(pid))
                continue;
        }
        const QString path = QDir(folder).filePath(name);
        if (QFile::remove(path)) {
            LOG_TRACE.noquote() << "Removed stale partial file" << path;
            ++removed;
        }
    }
    return removed;
}

bool PartialFile::open()
{
    discard();
    m_error.clear();
    m_tagged = false;
    m_size = 0;
    if (!claim(m_path)) {
        m_error = QCoreApplication::translate("PartialFile",
                                              "The same image is being fetched by another worker");
        return false;
    }
    m_claimed = true;
    m_unnamed = false;
    if (unnamedFilesUsable()) {
        const QByteArray folder = QFile::encodeName(QFileInfo(m_path).path());
        m_fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (m_fd >= 0) {
            m_unnamed = true;
            return true;
        }
        // A file system without unnamed files says so in one of these; any other reason the
        // named file meets too, and says.
    }
    const QByteArray name = QFile::encodeName(m_path);
    const int flags = O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC;
    m_fd = ::open(name.constData(), flags, 0666);
    if (m_fd < 0 && errno == EEXIST) {
        // Only this process uses the name: whatever lies there is an earlier image's leftover.
        ::unlink(name.constData());
        m_fd = ::open(name.constData(), flags, 0666);
    }
    if (m_fd < 0) {
        m_error = errnoText();
        release();
        return false;
    }
    return true;
}

bool PartialFile::write(const char *data, qint64 size)
{
    if (m_fd < 0)
        return false;
    if (!writeAll(m_fd, data, size)) {
        m_error = errnoText();
        m_writeFailed = true;
        return false;
    }
    m_size += size;
    return true;
}

bool PartialFile::restart()
{
    m_size = 0;
    m_writeFailed = false;
    if (m_fd < 0)
        return false;
    if (::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) != 0) {
        m_error = errnoText();
        m_writeFailed = true;
        return false;
    }
    return true;
}

QByteArray PartialFile::leadingBytes(int count) const
{
    if (m_fd < 0)
        return QByteArray();
    QByteArray bytes(count, Qt::Uninitialized);
    bytes.truncate(int(readAt(m_fd, bytes.data(), count, 0)));
    return bytes;
}

ImageEnding::Verdict PartialFile::ending() const
{
    if (m_fd < 0)
        return ImageEnding::Verdict::CutShort;
    ImageEnding ending;
    QByteArray piece(256 * 1024, Qt::Uninitialized);
    for (qint64 offset = 0;;) {
        const qint64 got = readAt(m_fd, piece.data(), piece.size(), offset);
        if (got <= 0)
            break;
        ending.add(piece.constData(), got);
        offset += got;
    }
    return ending.size() == m_size ? ending.verdict() : ImageEnding::Verdict::CutShort;
}

bool PartialFile::stillAtPath()
{
    // Nobody can reach a file without a name.
    if (m_unnamed)
        return true;
    struct stat own
    {};
    struct stat named
    {};
    if (::fstat(m_fd, &own) != 0) {
        m_error = errnoText();
        return false;
    }
    if (::stat(QFile::encodeName(m_path).constData(), &named) != 0 || own.st_dev != named.st_dev ||
        own.st_ino != named.st_ino) {
        m_error = QCoreApplication::translate("PartialFile",
                                              "The partial file %1 was replaced or removed")
                      .arg(m_path);
        return false;
    }
    return true;
}

bool PartialFile::seal(qint64 expectedSize)
{
    if (m_fd < 0 || m_writeFailed)
        return false;
    struct stat own
    {};
    if (::fstat(m_fd, &own) != 0) {
        m_error = errnoText();
        return false;
    }
    if (qint64(own.st_size) != expectedSize || m_size != expectedSize) {
        m_error =
            QCoreApplication::translate("PartialFile", "The partial file holds %1 bytes, not %2")
                .arg(qint64(own.st_size))
                .arg(expectedSize);
        return false;
    }
    // Where the file system keeps no attributes, a later run falls back on the bytes.
    m_tagged = SourceTag::write(m_fd, m_sourceId);
    return true;
}

bool PartialFile::hasSameContent(const QString &path) const
{
    QFile other(path);
    if (m_fd < 0 || other.size() != m_size || !other.open(QIODevice::ReadOnly))
        return false;
    QByteArray mine(kCompareChunk, Qt::Uninitialized);
    for (qint64 offset = 0; offset < m_size; offset += kCompareChunk) {
        const qint64 wanted = qMin<qint64>(kCompareChunk, m_size - offset);
        if (readAt(m_fd, mine.data(), wanted, offset) != wanted)
            return false;
        const QByteArray theirs = other.read(wanted);
        if (theirs.size() != wanted || memcmp(theirs.constData(), mine.constData(), size_t(wanted)))
            return false;
    }
    return other.atEnd();
}

bool PartialFile::giveName()
{
    const QByteArray name = QFile::encodeName(m_path);
    bool linked = linkDescriptor(m_fd, name);
    if (!linked && errno == EEXIST) {
        // Only this process uses the name: whatever lies there is an earlier image's leftover.
        ::unlink(name.constData());
        linked = linkDescriptor(m_fd, name);
    }
    if (!linked) {
        m_error = errnoText();
        return false;
    }
    m_unnamed = false;
    return true;
}

PartialFile::Move PartialFile::moveTo(const QString &target, bool replace)
{
    if (m_fd < 0 || !stillAtPath())
        return Move::Failed;
    if (m_unnamed && !replace) {
        // A new link never replaces anything: the name is taken or it is this file's.
        if (!linkDescriptor(m_fd, QFile::encodeName(target))) {
            if (errno == EEXIST)
                return Move::NameTaken;
            m_error = errnoText();
            return Move::Failed;
        }
        ::close(m_fd);
        m_fd = -1;
        m_unnamed = false;
        release();
        return Move::Done;
    }
    // Replacing takes a rename, and a rename a name to start from.
    if (m_unnamed && !giveName())
        return Move::Failed;
    const QByteArray source = QFile::encodeName(m_path);
    const QByteArray destination = QFile::encodeName(target);
    bool moved = false;
    if (replace) {
        moved = ::rename(source.constData(), destination.constData()) == 0;
    } else {
#ifdef RENAME_NOREPLACE
        moved = ::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, destination.constData(),
                            RENAME_NOREPLACE) == 0;
        if (!moved && errno == EEXIST)
            return Move::NameTaken;
        if (!moved && errno != EINVAL && errno != ENOSYS) {
            m_error = errnoText();
            return Move::Failed;
        }
#endif
        // File systems without it: a new hard link never replaces either.
        if (!moved) {
            if (::link(source.constData(), destination.constData()) == 0) {
                ::unlink(source.constData());
                moved = true;
            } else if (errno == EEXIST) {
                return Move::NameTaken;
            } else if (QFileInfo::exists(target)) {
                // Nor hard links (FAT and the like): look first, the best there is.
                return Move::NameTaken;
            } else {
                moved = ::rename(source.constData(), destination.constData()) == 0;
            }
        }
    }
    if (!moved) {
        m_error = errnoText();
        return Move::Failed;
    }
    ::close(m_fd);
    m_fd = -1;
    release();
    return Move::Done;
}

void PartialFile::discard()
{
    if (m_fd >= 0) {
        // The name is this process's alone, but a file that is not this one is never removed. A
        // file without a name goes with its descriptor.
        if (!m_unnamed && stillAtPath())
            ::unlink(QFile::encodeName(m_path).constData());
        ::close(m_fd);
        m_fd = -1;
    }
    m_unnamed = false;
    release();
    m_size = 0;
}

void PartialFile::setUnnamedFiles(bool allowed)
{
    g_unnamedAllowed = allowed;
}

void PartialFile::release()
{
    if (m_claimed)
        unclaim(m_path);
    m_claimed = false;
}
