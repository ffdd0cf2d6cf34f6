#pragma once

#include <QDateTime>
#include <QDebug>
#include <QList>
#include <QReadWriteLock>
#include <QString>

#include <atomic>

class AbstractAppender;
class LogDevice;

// The process-wide logging core: fans each record out to the registered
// appenders and takes over Qt's own messages.
class Logger final
{
public:
    enum LogLevel { Trace = 0, Debug, Info, Warn, Error, Fatal };

    static Logger *instance();

    static QString levelName(int level);

    static void registerAppender(AbstractAppender *appender);

    // Whether any destination keeps records of this level. A statement below every threshold is
    // not even streamed: its items are never formatted.
    static bool isEnabled(int level)
    {
        return level >= s_lowestKept.load(std::memory_order_relaxed);
    }
    // An appender's threshold has changed.
    static void thresholdsChanged();

    // The statement form: the returned stream turns into one record when it ends.
    static QDebug write(int level, const char *file, int line, const char *function);
    static void write(int level, const char *file, int line, const char *function,
                      const QString &message);
    static void write(int level, const char *file, int line, const char *function,
                      const char *format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 5, 6)))
#endif
        ;

    static void qtLoggerMessageHandler(QtMsgType type, const QMessageLogContext &context,
                                       const QString &text);

private:
    Logger() = default;
    ~Logger() = default;
    Q_DISABLE_COPY(Logger)

    static void destroyInstance();
    void retire();
    static LogDevice *device();
    // Whether any appender would keep a record of this level.
    bool isWanted(int level);
    void writeRecord(int level, const char *file, int line, const char *function,
                     const QString &message);

    QList<AbstractAppender *> m_appenders;
    QReadWriteLock m_appendersLock;
    // The lowest level any appender keeps (Fatal at most); Trace while there is none, when
    // everything goes to standard error.
    static inline std::atomic<int> s_lowestKept{0};
};

// A statement whose level nobody keeps costs one comparison: the loop runs its body, the
// streamed statement, only when the level is kept.
#define PAVONA_LOG(level)                                                                          \
    for (bool pavonaLogKept = Logger::isEnabled(level); pavonaLogKept; pavonaLogKept = false)      \
    Logger::write(level, __FILE__, __LINE__, Q_FUNC_INFO)
#define LOG_TRACE PAVONA_LOG(Logger::Trace)
#define LOG_DEBUG PAVONA_LOG(Logger::Debug)
#define LOG_INFO PAVONA_LOG(Logger::Info)
#define LOG_WARN PAVONA_LOG(Logger::Warn)
#define LOG_ERROR PAVONA_LOG(Logger::Error)
#define LOG_FATAL PAVONA_LOG(Logger::Fatal)
