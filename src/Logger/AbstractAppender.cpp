#include "AbstractAppender.h"

#include "Logger.h"

int AbstractAppender::threshold() const
{
    QMutexLocker locker(&m_thresholdMutex);
    return m_threshold;
}

void AbstractAppender::setThreshold(int level)
{
    {
        QMutexLocker locker(&m_thresholdMutex);
        m_threshold = level;
    }
    Logger::thresholdsChanged();
}

void AbstractAppender::write(const QDateTime &timeStamp, int level, const char *file, int line,
                             const char *function, const QString &message)
{
    if (level < threshold())
        return;
    QMutexLocker locker(&m_writeMutex);
    append(timeStamp, level, file, line, function, message);
}
