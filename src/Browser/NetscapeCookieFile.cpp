#include "NetscapeCookieFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace {

constexpr int kBadLinesNamed = 5;
const QByteArray kHttpOnlyPrefix("#HttpOnly_");

std::optional<bool> flag(const QByteArray &field)
{
    const QByteArray upper = field.toUpper();
    if (upper == "TRUE")
        return true;
    if (upper == "FALSE")
        return false;
    return std::nullopt;
}

// Seconds since 1970; some writers add a fraction of a second, which is dropped. 0 or less is
// a session cookie.
std::optional<qint64> expiry(const QByteArray &field)
{
    QByteArray whole = field;
    const int dot = whole.indexOf('.');
    if (dot >= 0) {
        const QByteArray fraction = whole.mid(dot + 1);
        if (fraction.isEmpty() || !std::all_of(fraction.cbegin(), fraction.cend(),
                                               [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        whole.truncate(dot);
    }
    bool ok = false;
    const qint64 seconds = whole.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return seconds > 0 ? seconds : 0;
}

} // namespace

bool NetscapeCookieFile::parseLine(const QByteArray &line, ServiceCookies::Candidate &candidate)
{
    QByteArray text = line;
    candidate = ServiceCookies::Candidate();
    if (text.startsWith(kHttpOnlyPrefix)) {
        candidate.httpOnly = true;
        text.remove(0, kHttpOnlyPrefix.size());
    }
    QList<QByteArray> fields = text.split('\t');
    // curl writes a cookie without a value with its last tab alone, and some writers drop it.
    if (fields.size() == 6)
        fields.append(QByteArray());
    if (fields.size() != 7 || fields.at(0).isEmpty() || fields.at(5).isEmpty())
        return false;
    const std::optional<bool> subdomains = flag(fields.at(1));
    const std::optional<bool> secure = flag(fields.at(3));
    const std::optional<qint64> expires = expiry(fields.at(4));
    if (!subdomains || !secure || !expires)
        return false;
    candidate.host = QString::fromLatin1(fields.at(0));
    candidate.includeSubdomains = *subdomains;
    candidate.path = fields.at(2);
    candidate.secure = *secure;
    candidate.expires = *expires;
    candidate.name = fields.at(5);
    candidate.value = fields.at(6);
    return true;
}

Outcome<NetscapeCookieFile::Summary> NetscapeCookieFile::read(const QString &path,
                                                              ServiceCookies &cookies)
{
    const QString shown = QDir::toNativeSeparators(path);
    const QFileInfo info(path);
    if (!info.exists())
        return Failure::of(Failure::Kind::NotFound, tr("There is no cookie file %1.").arg(shown));
    // A FIFO or a device (/dev/zero) could be read for ever.
    if (!info.isFile())
        return Failure::of(Failure::Kind::Invalid,
                           tr("%1 is not a cookie file but a folder or a device.").arg(shown));
    if (info.size() > kMaxFileBytes)
        return Failure::of(Failure::Kind::Invalid,
                           tr("%1 is %2 MiB, larger than a cookie file is (at most %3 MiB).")
                               .arg(shown)
                               .arg((info.size() + 1024 * 1024 - 1) / (1024 * 1024))
                               .arg(kMaxFileBytes / (1024 * 1024)));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure::of(Failure::Kind::Io,
                           tr("Cannot read %1: %2").arg(shown, file.errorString()));
    // The file may have grown since it was looked at.
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return Failure::of(Failure::Kind::Io,
                           tr("Cannot read %1: %2").arg(shown, file.errorString()));
    if (bytes.size() > kMaxFileBytes)
        return Failure::of(Failure::Kind::Invalid,
                           tr("%1 is larger than a cookie file is (at most %2 MiB).")
                               .arg(shown)
                               .arg(kMaxFileBytes / (1024 * 1024)));
    if (bytes.contains('\0'))
        return Failure::of(Failure::Kind::Invalid,
                           tr("%1 is not a cookies.txt file (Netscape format): it is not text. A "
                              "Firefox cookie store (cookies.sqlite) is read from its profile "
                              "instead.")
                               .arg(shown));

    // Only cookie lines are offered: a file that is no cookie file offers nothing.
    Summary summary;
    const QList<QByteArray> lines = bytes.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        if (line.startsWith('#') && !line.startsWith(kHttpOnlyPrefix))
            continue;
        ServiceCookies::Candidate candidate;
        if (line.size() <= kMaxLineBytes && parseLine(line, candidate)) {
            ++summary.cookieLines;
            cookies.offer(candidate);
            continue;
        }
        ++summary.badLines;
        if (summary.firstBadLines.size() < kBadLinesNamed)
            summary.firstBadLines.append(i + 1);
    }
    if (summary.cookieLines == 0) {
        return Failure::of(Failure::Kind::Invalid,
                           tr("%1 is not a cookies.txt file (Netscape format): no line holds a "
                              "cookie as seven fields apart by tabs.")
                               .arg(shown));
    }
    return summary;
}
