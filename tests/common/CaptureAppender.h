#pragma once

#include <QMutex>
#include <QStringList>

#include "Logger/AbstractStringAppender.h"
#include "Logger/Logger.h"

namespace testing {

// Keeps formatted records in memory so tests can look for log lines. The
// logger owns registered appenders; keep the pointer, never delete it.
class CaptureAppender final : public AbstractStringAppender
{
public:
    CaptureAppender()
    {
        setThreshold(Logger::Trace);
        setFormat(QStringLiteral("%l|%m"));
    }

    static CaptureAppender *install()
    {
        auto *appender = new CaptureAppender();
        Logger::registerAppender(appender);
        return appender;
    }

    QStringList lines() const
    {
        QMutexLocker locker(&m_mutex);
        return m_lines;
    }

    bool contains(const QString &text) const
    {
        const QStringList all = lines();
        for (const QString &line : all) {
            if (line.contains(text))
                return true;
        }
        return false;
    }

    void clear()
    {
        QMutexLocker locker(&m_mutex);
        m_lines.clear();
    }

protected:
    void append(const QDateTime &timeStamp, int level, const char *file, int line,
                const char *function, const QString &message) override
    {
        const QString text = formatRecord(timeStamp, level, file, line, function, message);
        QMutexLocker locker(&m_mutex);
        m_lines.append(text);
    }

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
};

} // namespace testing
