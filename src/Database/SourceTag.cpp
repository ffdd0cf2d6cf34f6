#include "SourceTag.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>

#include <sys/xattr.h>

namespace {

// Longer than any tag of ours: 40 hex digits.
constexpr int kMaxTagBytes = 64;

} // namespace

QByteArray SourceTag::idOf(const QString &address)
{
    return QCryptographicHash::hash(address.toUtf8(), QCryptographicHash::Sha1).toHex();
}

const char *SourceTag::attribute()
{
    return "user.pavona-weibo.source";
}

QByteArray SourceTag::read(const QString &path, bool *exists)
{
    const QByteArray name = QFile::encodeName(path);
    char value[kMaxTagBytes];
    const ssize_t size = ::getxattr(name.constData(), attribute(), value, sizeof value);
    if (exists)
        *exists = size >= 0 || (errno != ENOENT && errno != ENOTDIR);
    if (size < 0)
        return QByteArray();
    return QByteArray(value, int(size));
}

SourceTag::Owner SourceTag::ownerOf(const QString &path, const QByteArray &id)
{
    const QByteArray name = QFile::encodeName(path);
    char value[kMaxTagBytes];
    const ssize_t size = ::getxattr(name.constData(), attribute(), value, sizeof value);
    if (size >= 0)
        return QByteArray(value, int(size)) == id ? Owner::Same : Owner::Other;
    if (errno == ENOENT || errno == ENOTDIR)
        return Owner::None;
    if (errno == ERANGE)
        return Owner::Other; // longer than any tag of ours
    return Owner::Untagged;
}

bool SourceTag::write(const QString &path, const QByteArray &id)
{
    return ::setxattr(QFile::encodeName(path).constData(), attribute(), id.constData(),
                      size_t(id.size()), 0) == 0;
}

bool SourceTag::write(int fd, const QByteArray &id)
{
    return ::fsetxattr(fd, attribute(), id.constData(), size_t(id.size()), 0) == 0;
}
