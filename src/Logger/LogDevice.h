#pragma once

#include <QIODevice>
#include <QSemaphore>

// Turns one streamed log statement into one record. A statement holds the
// device's single permit from lock() until its text arrives in writeData(), so
// statements from different threads never interleave.
class LogDevice final : public QIODevice
{
public:
    LogDevice() = default;

    void lock(int level, const char *file, int line, const char *function);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    Q_DISABLE_COPY(LogDevice)

    QSemaphore m_semaphore{1};
    bool m_held = false;
    int m_level = 0;
    const char *m_file = nullptr;
    int m_line = 0;
    const char *m_function = nullptr;
};
