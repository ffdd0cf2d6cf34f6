#pragma once

#include <QDateTime>
#include <QMutex>
#include <QString>

// Base of every log destination: filters records by a threshold level and
// serialises the appends of one destination.
class AbstractAppender
{
public:
    AbstractAppender() = default;
    virtual ~AbstractAppender() = default;

    int threshold() const;
    void setThreshold(int level);

    // Drops records below the threshold, hands the others to append().
    void write(const QDateTime &timeStamp, int level, const char *file, int line,
               const char *function, const QString &message);

protected:
    virtual void append(const QDateTime &timeStamp, int level, const char *file, int line,
                        const char *function, const QString &message) = 0;

private:
    Q_DISABLE_COPY(AbstractAppender)

    QMutex m_writeMutex;
    int m_threshold = 1;
    mutable QMutex m_thresholdMutex;
};
