#pragma once

#include <QObject>
#include <QString>

// Keeps one piece of work (an album, the album list) in view while the service has asked to
// slow down: shows the pause counting down on the run line, puts back what the line said
// when it ends, and tells when the work has been held longer than the limit. Main thread.
class SlowDownWatch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SlowDownWatch)

public:
    explicit SlowDownWatch(QObject *parent = nullptr);
    ~SlowDownWatch() override;

    // From now on pauses count for a new piece of work: what is left of a pause in effect, and
    // every later one.
    void begin();
    // Nothing counts any more and nothing more is shown.
    void end();
    bool isWatching() const { return m_watching; }
    // How long the work is held by the pauses so far, the rest of the current one included.
    qint64 heldMs() const;
    // Why the work was given up, for the log and standard error; empty unless it was.
    QString reason() const { return m_reason; }

    // What the run line shows while a pause lasts.
    static QString countdownText(int seconds);
    // How long a piece of work may be held, in whole seconds (rounded up), for messages.
    static qint64 limitSeconds();

signals:
    void showMessage(int index, const QString &msg);
    // The work has been held longer than the limit; once a piece of work, never from inside
    // begin().
    void limitReached(const QString &reason);

public slots:
    // The owner's messages: the run line's last text comes back when a pause ends.
    void noteMessage(int index, const QString &msg);

private:
    void check();
    void showCountdown(int seconds);
    void pauseEnded();

    bool m_watching = false;
    qint64 m_mark = 0;
    QString m_reason;
    QString m_runLine;
    QString m_shown;
    bool m_showing = false;
};
