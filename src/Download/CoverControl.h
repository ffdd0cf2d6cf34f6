#pragma once

#include <QObject>
#include <QString>
#include <QVector>

#include <optional>

#include "Common/Records.h"
#include "Common/RunTarget.h"

class CoverDownload;
class SlowDownWatch;
class QAbstractNetworkCache;
class QNetworkCookieJar;
class QNetworkReply;
class QTimer;

// Fetches one user's album list, covers included, for the window.
class CoverControl final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(CoverControl)

public:
    explicit CoverControl(QObject *parent = nullptr);
    // Takes over the given scraper, e.g. one with a shorter time-out.
    explicit CoverControl(CoverDownload *scraper, QObject *parent = nullptr);
    ~CoverControl() override;

    void setUrl(const QString &url) { m_url = url; }
    QString url() const { return m_url; }
    // Whose list the next fetch reads (the user its albums are recorded for) and the save folder
    // the user's folder is made in.
    void setTarget(const RunTarget &target);
    // The nickname the last fetch's page gave; none when no page was read.
    std::optional<QString> nicky() const;
    const QVector<RemoteAlbum> &albums() const { return m_albums; }
    // Albums of the last fetch whose cover could not be had; they are listed all the same,
    // with a null cover.
    int coversFailed() const { return m_coversFailed; }
    // Why the last fetch failed when the reason is known (the service's pauses held it longer
    // than the limit, the page's time ran out, its answer was refused or was an error: an error
    // status, a refused connection...); empty otherwise. English, for the log and the command
    // line; the run line says it in the window's language.
    QString failureReason() const { return m_failureReason; }
    // What kind of failure that was. Answered: the list answered with an error status
    // (failedStatus(), failedPhrase()); Unreachable: no answer could be had (a refused
    // connection, a proxy that failed...); NoAnswer: no whole answer within the deadline;
    // Other: anything else (a pause, the page's time, a refused answer).
    enum class Failure { None, Answered, Unreachable, NoAnswer, Other };
    Failure failure() const { return m_failure; }
    int failedStatus() const { return m_failedStatus; }
    QString failedPhrase() const { return m_failedPhrase; }
    // How long the list page may take to load once it is asked for, in milliseconds; 0 (the
    // default): as long as the page's own time-out allows.
    void setAnswerDeadline(int msec) { m_answerDeadlineMs = msec; }
    // False when the last fetch's page said that the visitor is not signed in: the list then
    // holds only what anyone may see, or nothing.
    bool signedIn() const { return m_signedIn; }

    // Shared with the browser tab so that the hidden page is signed in.
    void setCache(QAbstractNetworkCache *cache);
    void setCookieJar(QNetworkCookieJar *jar);

    CoverDownload *scraper() const { return m_scraper; }

signals:
    void showMessage(int index, const QString &msg);
    void finishedCover(bool result);

public slots:
    void receiveMessage(int index, const QString &msg);
    void startGetCover();
    void finishGetCover(bool result);

private:
    void giveUp(const QString &reason);
    // An answer of the hidden page's network: when it is the list page's own and failed, the
    // fetch ends at once with that reason, instead of waiting for the page's time-out.
    void pageAnswered(QNetworkReply *reply);
    void answerOverdue();
    // The fetch ends as failed, once the page's loader has had its say.
    void failSoon();

    QString m_url;
    QVector<RemoteAlbum> m_albums;
    int m_coversFailed = 0;
    QString m_failureReason;
    Failure m_failure = Failure::None;
    int m_failedStatus = 0;
    QString m_failedPhrase;
    int m_answerDeadlineMs = 0;
    QTimer *m_answerDeadline = nullptr;
    // The same for the run line: why the list could not be read.
    QString m_failureText;
    bool m_signedIn = true;
    bool m_fetching = false;
    quint64 m_fetchSerial = 0;
    // The list page's last answer asked the service's pause.
    bool m_listAnswerPaused = false;
    CoverDownload *m_scraper;
    SlowDownWatch *m_slowDownWatch;
};
