#pragma once

#include <QMutex>
#include <QStringList>
#include <QTest>

#include <cstdio>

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

    // One capture for the whole test process, installed on first use.
    static CaptureAppender *shared()
    {
        static CaptureAppender *const appender = install();
        return appender;
    }

    QStringList lines() const
    {
        QMutexLocker locker(&m_mutex);
        return m_lines;
    }

    // The messages alone, without the level, as the code wrote them.
    QStringList messages() const
    {
        QMutexLocker locker(&m_mutex);
        return m_messages;
    }
    QStringList matching(const QString &text) const { return messages().filter(text); }
    int count(const QString &text) const { return matching(text).size(); }
    bool contains(const QString &text) const { return !lines().filter(text).isEmpty(); }

    // Call from cleanup(): a failing test shows what was logged (so does any
    // test when DUMP_LOG is set).
    void dumpIfFailed() const
    {
        if (!QTest::currentTestFailed() && !qEnvironmentVariableIsSet("DUMP_LOG"))
            return;
        for (const QString &line : lines())
            std::fprintf(stderr, "%s\n", qPrintable(line));
    }

    void clear()
    {
        QMutexLocker locker(&m_mutex);
        m_lines.clear();
        m_messages.clear();
    }

protected:
    void append(const QDateTime &timeStamp, int level, const char *file, int line,
                const char *function, const QString &message) override
    {
        const QString text = formatRecord(timeStamp, level, file, line, function, message);
        QMutexLocker locker(&m_mutex);
        m_lines.append(text);
        m_messages.append(message);
    }

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
    QStringList m_messages;
};

} // namespace testing
