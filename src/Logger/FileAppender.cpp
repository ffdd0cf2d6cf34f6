#include "FileAppender.h"

#include <cstdio>

FileAppender::FileAppender(const QString &fileName)
{
    setFileName(fileName);
}

FileAppender::~FileAppender()
{
    QMutexLocker locker(&m_logFileMutex);
    m_logFile.close();
}

QString FileAppender::fileName() const
{
    QMutexLocker locker(&m_logFileMutex);
    return m_logFile.fileName();
}

void FileAppender::setFileName(const QString &fileName)
{
    QMutexLocker locker(&m_logFileMutex);
    if (m_logFile.isOpen())
        m_logFile.close();
    m_logFile.setFileName(fileName);
}

bool FileAppender::openLogFile()
{
    if (m_logFile.isOpen())
        return true;
    if (!m_logFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        std::fprintf(stderr, "<FileAppender::append> Cannot open the log file %s\n",
                     qPrintable(m_logFile.fileName()));
        return false;
    }
    m_logStream.setDevice(&m_logFile);
    m_logStream.setCodec("UTF-8");
    return true;
}

void FileAppender::append(const QDateTime &timeStamp, int level, const char *file, int line,
                          const char *function, const QString &message)
{
    QMutexLocker locker(&m_logFileMutex);
    if (!openLogFile())
        return;
    m_logStream << formatRecord(timeStamp, level, file, line, function, message);
    m_logStream.flush();
    m_logFile.flush();
}
