#pragma once

#include <QFile>
#include <QMutex>
#include <QTextStream>

#include "AbstractStringAppender.h"

// Writes formatted records to a text file, flushing after every record so that
// a crash loses nothing that was logged.
class FileAppender final : public AbstractStringAppender
{
public:
    explicit FileAppender(const QString &fileName = QString());
    ~FileAppender() override;

    QString fileName() const;
    void setFileName(const QString &fileName);

protected:
    void append(const QDateTime &timeStamp, int level, const char *file, int line,
                const char *function, const QString &message) override;

private:
    bool openLogFile();

    QFile m_logFile;
    QTextStream m_logStream;
    mutable QMutex m_logFileMutex;
};
