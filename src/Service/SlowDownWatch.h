#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class QUrl;

// Keeps one piece of work (an album, the album list) in view while the hosts it uses have
// asked to slow down: shows the pause counting down on the run line, puts back what the line
// said when it ends, and tells when the work has been held longer than the limit. A host
// counts from the moment the work first uses it; a pause of a host the work does not use
// holds nothing of it. Main thread.
class SlowDownWatch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SlowDownWatch)

public:
    explicit SlowDownWatch(QObject *parent = nullptr);
    ~SlowDownWatch() override;

    // From now on pauses count for a new piece of work, which uses no host yet.
    void begin();
    // The work uses the host of url (or host, as SlowDown::hostOf names it): what is left of
    // its pause in effect counts, and every later one.
    void follow(const QUrl &url);
    void followHost(const QString &host);
    // Nothing counts any more and nothing more is shown.
    void end();
    bool isWatching() const { return m_watching; }
    QStringList hosts() const { return m_marks.keys(); }
    // How long the work is held by the pauses so far, the rest of the current ones included:
    // the most any one of its hosts has held it.
    qint64 heldMs() const;
    // Why the work was given up, for the log and standard error; empty unless it was.
    QString reason() const { return m_reason; }
    // When the work was given up: the time from which every host it uses may be asked again.
    QDateTime resumeAt() const { return m_resumeAt; }

    // What the run line shows while a pause lasts.
    static QString countdownText(int seconds);
    // How long a piece of work may be held, in whole seconds (rounded up), for messages.
    static qint64 limitSeconds();
    // A moment as the messages name it ("14:06"): rounded up to the minute, so that the
    // pause has ended by then.
    static QString clockText(const QDateTime &at);

signals:
    void showMessage(int index, const QString &msg);
    // The work has been held longer than the limit; once a piece of work, never from inside
    // begin() or follow().
    void limitReached(const QString &reason);

public slots:
    // The owner's messages: the run line's last text comes back when a pause ends.
    void noteMessage(int index, const QString &msg);

private:
    void check();
    void checkLater();
    // The seconds left of the longest pause in effect among the hosts of the work, 0 for none.
    qint64 longestRemainingMs() const;
    void showCountdown(const QString &host);
    void pauseEnded(const QString &host);

    bool m_watching = false;
    // Each host the work uses, and how long that host had paused when the work began to use it.
    QHash<QString, qint64> m_marks;
    QString m_reason;
    QDateTime m_resumeAt;
    QString m_runLine;
    QString m_shown;
    bool m_showing = false;
};
