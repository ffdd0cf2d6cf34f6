#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <cstdio>

#include "Logger/AbstractAppender.h"
#include "Logger/Logger.h"

namespace testing {

// Keeps the log records of the test process, so that tests can look for the lines the code
// writes. Warnings and worse still reach stderr for whoever reads a failing run.
class LogCapture final : public AbstractAppender
{
public:
    // The logger owns the appender; installing twice gives the same one.
    static LogCapture *install()
    {
        static LogCapture *capture = [] {
            auto *appender = new LogCapture;
            appender->setThreshold(Logger::Trace);
            Logger::registerAppender(appender);
            return appender;
        }();
        return capture;
    }

    QStringList messages() const
    {
        QMutexLocker locker(&m_mutex);
        return m_messages;
    }

    QStringList matching(const QString &part) const
    {
        QStringList found;
        for (const QString &message : messages()) {
            if (message.contains(part))
                found.append(message);
        }
        return found;
    }

    void clear()
    {
        QMutexLocker locker(&m_mutex);
        m_messages.clear();
    }

protected:
    void append(const QDateTime &, int level, const char *, int, const char *,
                const QString &message) override
    {
        if (level >= Logger::Warn)
            std::fprintf(stderr, "[%s] %s\n", qPrintable(Logger::levelName(level)),
                         qPrintable(message));
        QMutexLocker locker(&m_mutex);
        m_messages.append(message);
    }

private:
    LogCapture() = default;

    mutable QMutex m_mutex;
    QStringList m_messages;
};

} // namespace testing
