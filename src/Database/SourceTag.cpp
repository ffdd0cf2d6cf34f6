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

namespace {

// The tag at path, its size; -1 with error set when there is none to read.
ssize_t readTag(const QString &path, char (&value)[kMaxTagBytes], int *error)
{
    const QByteArray name = QFile::encodeName(path);
    const ssize_t size = ::getxattr(name.constData(), SourceTag::attribute(), value, sizeof value);
    *error = size < 0 ? errno : 0;
    return size;
}

bool isMissing(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

} // namespace

QByteArray SourceTag::read(const QString &path, bool *exists)
{
    char value[kMaxTagBytes];
    int error = 0;
    const ssize_t size = readTag(path, value, &error);
    if (exists)
        *exists = size >= 0 || !isMissing(error);
    if (size < 0)
        return QByteArray();
    return QByteArray(value, int(size));
}

SourceTag::Owner SourceTag::ownerOf(const QString &path, const QByteArray &id)
{
    char value[kMaxTagBytes];
    int error = 0;
    const ssize_t size = readTag(path, value, &error);
    if (size >= 0)
        return QByteArray(value, int(size)) == id ? Owner::Same : Owner::Other;
    if (isMissing(error))
        return Owner::None;
    if (error == ERANGE)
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
