#include "Logger.h"

#include <QCoreApplication>
#include <QReadLocker>
#include <QWriteLocker>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "AbstractAppender.h"
#include "LocalTime.h"
#include "LogDevice.h"

namespace {
QReadWriteLock g_instanceLock;
Logger *g_instance = nullptr;
} // namespace

Logger *Logger::instance()
{
    {
        QReadLocker reader(&g_instanceLock);
        if (g_instance)
            return g_instance;
    }
    QWriteLocker writer(&g_instanceLock);
    if (!g_instance) {
        g_instance = new Logger();
        qInstallMessageHandler(&Logger::qtLoggerMessageHandler);
        qAddPostRoutine(&Logger::destroyInstance);
    }
    return g_instance;
}

void Logger::destroyInstance()
{
    QWriteLocker writer(&g_instanceLock);
    if (!g_instance)
        return;
    // The database service and worker threads may still hold the pointer and
    // log while the program shuts down after the application object: the
    // logger itself stays valid and only gives up its appenders. A statement
    // after this creates a fresh logger, which writes to standard error.
    g_instance->retire();
    g_instance = nullptr;
}

void Logger::retire()
{
    qInstallMessageHandler(nullptr);
    {
        QWriteLocker locker(&m_appendersLock);
        qDeleteAll(m_appenders);
        m_appenders.clear();
    }
    s_lowestKept.store(Trace);
}

QString Logger::levelName(int level)
{
    switch (level) {
    case Trace:
        return QStringLiteral("Trace");
    case Debug:
        return QStringLiteral("Debug");
    case Info:
        return QStringLiteral("Info");
    case Warn:
        return QStringLiteral("Warn");
    case Error:
        return QStringLiteral("Error");
    case Fatal:
        return QStringLiteral("Fatal");
    default:
        return QString();
    }
}

void Logger::registerAppender(AbstractAppender *appender)
{
    Logger *logger = instance();
    {
        QWriteLocker locker(&logger->m_appendersLock);
        if (logger->m_appenders.contains(appender)) {
            std::fprintf(stderr, "Trying to register appender that was already registered\n");
            return;
        }
        logger->m_appenders.append(appender);
    }
    thresholdsChanged();
}

void Logger::thresholdsChanged()
{
    Logger *logger = instance();
    QReadLocker locker(&logger->m_appendersLock);
    int lowest = logger->m_appenders.isEmpty() ? Trace : Fatal;
    for (AbstractAppender *appender : qAsConst(logger->m_appenders))
        lowest = qMin(lowest, appender->threshold());
    s_lowestKept.store(lowest);
}

LogDevice *Logger::device()
{
    thread_local LogDevice device;
    return &device;
}

bool Logger::isWanted(int level)
{
    QReadLocker locker(&m_appendersLock);
    if (m_appenders.isEmpty() || level >= Fatal)
        return true;
    for (AbstractAppender *appender : qAsConst(m_appenders)) {
        if (level >= appender->threshold())
            return true;
    }
    return false;
}

QDebug Logger::write(int level, const char *file, int line, const char *function)
{
    Logger *logger = instance();
    if (!logger->isWanted(level)) {
        // Nobody keeps this level: stream into a scratch string instead of
        // taking the process-wide permit and formatting a record.
        thread_local QString discarded;
        discarded.clear();
        return QDebug(&discarded);
    }
    LogDevice *device = logger->device();
    device->lock(level, file, line, function);
    return QDebug(device);
}

void Logger::write(int level, const char *file, int line, const char *function,
                   const QString &message)
{
    instance()->writeRecord(level, file, line, function, message);
}

void Logger::write(int level, const char *file, int line, const char *function, const char *format,
                   ...)
{
    va_list args;
    va_start(args, format);
    const QString message = QString::vasprintf(format, args);
    va_end(args);
    instance()->writeRecord(level, file, line, function, message);
}

void Logger::writeRecord(int level, const char *file, int line, const char *function,
                         const QString &message)
{
    if (!isWanted(level))
        return;
    {
        QReadLocker locker(&m_appendersLock);
        if (m_appenders.isEmpty()) {
            const QString text = QStringLiteral("[%1] <%2> %3\n")
                                     .arg(levelName(level), -7)
                                     .arg(QString::fromLatin1(function), message);
            std::fputs(text.toLocal8Bit().constData(), stderr);
        } else {
            const QDateTime now = localDateTime(QDateTime::currentMSecsSinceEpoch());
            for (AbstractAppender *appender : qAsConst(m_appenders))
                appender->write(now, level, file, line, function, message);
        }
    }
    if (level == Fatal)
        std::abort();
}

void Logger::qtLoggerMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    int level;
    switch (type) {
    case QtDebugMsg:
        level = Debug;
        break;
    case QtWarningMsg:
        level = Warn;
        break;
    case QtCriticalMsg:
        level = Error;
        break;
    case QtFatalMsg:
        level = Fatal;
        break;
    default:
        return;
    }
    write(level, __FILE__, __LINE__, Q_FUNC_INFO, text);
}
