#pragma once

#include <QFile>
#include <QString>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace testing {

// Nothing can be created, renamed or removed inside the folder while this
// lives: read-only permissions for an ordinary user, the immutable flag for
// root (whom permissions do not stop). isLocked() is false where neither
// works.
class LockedFolder final
{
public:
    explicit LockedFolder(const QString &path)
        : m_path(path)
    {
#ifdef Q_OS_LINUX
        if (::geteuid() != 0) {
            m_permissions = QFile::permissions(path);
            m_chmodded = QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
        } else {
            m_immutable = setImmutable(true);
        }
#endif
    }
    ~LockedFolder()
    {
        if (m_chmodded)
            QFile::setPermissions(m_path, m_permissions);
        if (m_immutable)
            setImmutable(false);
    }

    bool isLocked() const
    {
        QFile probe(m_path + QStringLiteral("/lock-probe"));
        if (!probe.open(QIODevice::WriteOnly))
            return true;
        probe.remove();
        return false;
    }

private:
    Q_DISABLE_COPY(LockedFolder)

    bool setImmutable(bool on)
    {
#ifdef Q_OS_LINUX
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
#else
        Q_UNUSED(on)
        return false;
#endif
    }

    QString m_path;
    QFile::Permissions m_permissions;
    bool m_chmodded = false;
    bool m_immutable = false;
};

} // namespace testing
