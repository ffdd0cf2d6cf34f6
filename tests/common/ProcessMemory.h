#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace testing {

// The peak resident memory of a process so far, in KiB, from the kernel's own high-water mark;
// -1 once the process is gone.
inline qint64 peakMemoryKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

} // namespace testing
