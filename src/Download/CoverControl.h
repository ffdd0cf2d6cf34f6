#pragma once

#include <QObject>
#include <QString>
#include <QVector>

#include "Common/Records.h"

class CoverDownload;
class SlowDownWatch;
class QAbstractNetworkCache;
class QNetworkCookieJar;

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
    const QVector<RemoteAlbum> &albums() const { return m_albums; }
    // Albums of the last fetch whose cover could not be had; they are listed all the same,
    // with a null cover.
    int coversFailed() const { return m_coversFailed; }
    // Why the last fetch failed when the reason is known (the service's pauses held it longer
    // than the limit); empty otherwise.
    QString failureReason() const { return m_failureReason; }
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

    QString m_url;
    QVector<RemoteAlbum> m_albums;
    int m_coversFailed = 0;
    QString m_failureReason;
    bool m_signedIn = true;
    bool m_fetching = false;
    CoverDownload *m_scraper;
    SlowDownWatch *m_slowDownWatch;
};
