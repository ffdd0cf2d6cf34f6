#pragma once

#include <QFileInfo>
#include <QStringList>

#include <csignal>

#include <sys/resource.h>

namespace testing {

// A disk that takes no more, for this process and the processes it starts meanwhile: no file
// may grow past the limit (RLIMIT_FSIZE, which needs no privileges). A write past it fails
// as on a full disk instead of ending the process. Lifted when it goes.
class FileSizeLimit final
{
public:
    explicit FileSizeLimit(qint64 bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        if (getrlimit(RLIMIT_FSIZE, &m_before) != 0)
            return;
        rlimit limited = m_before;
        limited.rlim_cur = rlim_t(bytes);
        if (m_before.rlim_max != RLIM_INFINITY && limited.rlim_cur > m_before.rlim_max)
            return;
        m_set = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() { lift(); }

    bool isSet() const { return m_set; }
    void lift()
    {
        if (m_set)
            setrlimit(RLIMIT_FSIZE, &m_before);
        m_set = false;
    }

    // The largest of the files: with that as the limit none of them can grow.
    static qint64 largestOf(const QStringList &paths)
    {
        qint64 largest = 0;
        for (const QString &path : paths)
            largest = qMax(largest, QFileInfo(path).size());
        return largest;
    }

private:
    Q_DISABLE_COPY(FileSizeLimit)

    rlimit m_before{};
    bool m_set = false;
};

} // namespace testing
