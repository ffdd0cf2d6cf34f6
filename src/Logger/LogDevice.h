#pragma once

#include <QIODevice>

// Turns a streamed log statement into records. Each thread streams into a
// device of its own, so the level and place stored for a statement cannot be
// overwritten by another thread's statement: QTextStream hands a statement of
// more than 16 KB over in several writes, and a device shared between threads
// could give the later pieces another statement's level and place.
class LogDevice final : public QIODevice
{
public:
    LogDevice() = default;

    // The statement that starts now on this thread.
    void lock(int level, const char *file, int line, const char *function);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    Q_DISABLE_COPY(LogDevice)

    int m_level = 0;
    const char *m_file = nullptr;
    int m_line = 0;
    const char *m_function = nullptr;
};
