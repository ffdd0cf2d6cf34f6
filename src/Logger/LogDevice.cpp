#include "LogDevice.h"

#include "Logger.h"

void LogDevice::lock(int level, const char *file, int line, const char *function)
{
    if (!isOpen())
        open(QIODevice::WriteOnly);
    m_level = level;
    m_file = file;
    m_line = line;
    m_function = function;
}

qint64 LogDevice::readData(char *, qint64)
{
    return 0;
}

qint64 LogDevice::writeData(const char *data, qint64 size)
{
    if (size > 0) {
        QString message = QString::fromLocal8Bit(data, int(size));
        // QDebug separates items by a space and leaves one after the last item.
        if (message.endsWith(QLatin1Char(' ')))
            message.chop(1);
        // The last piece of a long statement can be that space alone.
        if (!message.isEmpty() || size > 1)
            Logger::write(m_level, m_file, m_line, m_function, message);
    }
    return size;
}
