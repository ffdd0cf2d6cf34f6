#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QTimer>
#include <QVector>

#include <optional>

#include "Common/Records.h"
#include "Common/RunTarget.h"
#include "PageParser.h"

class QImage;
class QNetworkReply;

// Reads a user's album list: the nickname and every album with its title, cover,
// stated image count and link. Records the user and the albums and finishes once
// every cover has been answered, from the shared cache or from the network; an
// album whose cover could not be had keeps a null cover.
class CoverDownload : public PageParser
{
    Q_OBJECT
    Q_DISABLE_COPY(CoverDownload)

public:
    static constexpr int kCoverSize = 150;
    // A cover is a thumbnail of a few kilobytes.
    static constexpr qint64 kMaxCoverBytes = 8 * 1024 * 1024;
    static constexpr qint64 kMaxCoverPixels = qint64(4096) * 4096;

    explicit CoverDownload(QObject *parent = nullptr);
    ~CoverDownload() override;

    void setCache(QAbstractNetworkCache *cache) override;
    void setCookieJar(QNetworkCookieJar *jar) override;

    QString Tag() const override;
    int MaxTryTimes() const override;
    // How long the covers may take once the list has been read; shorter than the page's
    // time-out. A test hook.
    virtual int CoverTimeoutMs() const;

    // Whose list the next run reads: the user it is recorded for, and the save folder the
    // user's folder is made in. A run keeps the target it started with.
    void setTarget(const RunTarget &target) { m_target = target; }
    const RunTarget &target() const { return m_target; }
    // The nickname the last run's page gave; none until a page has been read.
    std::optional<QString> nicky() const { return m_nicky; }
    // The albums of the last run in page order, covers included once fetched.
    const QVector<RemoteAlbum> &albums() const { return m_albums; }
    // Covers answered in this run: from the cache, from the network or failed.
    int coverCount() const { return m_coverCount; }
    // Covers of this run that could not be had (refused address, error, no image, too
    // large, no answer in time); their albums keep a null cover.
    int coversFailed() const { return m_coversFailed; }
    // False when the last page read said that the visitor is not signed in (the service then
    // lists only what anyone may see); a page that does not say counts as signed in.
    bool signedIn() const { return m_signedIn; }
    // The folder made for the user of the last run (save folder + the user's folder name, see
    // FolderNames).
    QString userFolder() const { return m_userFolder; }
    // The cover decoded from a reply: at least kCoverSize square, null when the
    // data is no image or announces more than kMaxCoverPixels.
    static QImage coverImage(const QByteArray &data);
    // The image count an album list states: the first number in the text, -1 when there is
    // none or it is beyond what a count can be.
    static int statedCount(const QString &text);

    bool checkFinished();

    // Reads the list alone: no cover is fetched and no folder made (a dry run).
    void setListOnly(bool listOnly) { m_listOnly = listOnly; }
    bool isListOnly() const { return m_listOnly; }

public slots:
    void handleReply(QNetworkReply *reply);

protected:
    void LoadScript() override;
    void ClearResult() override;
    void StartAction() override;
    bool FinishJsAction() override;
    void FinishAction(bool result) override;
    void TimeoutAction() override;
    // Never takes the page as read; notes whether it says the visitor is signed in.
    bool ReadAtTimeout() override;

private:
    struct PendingCover
    {
        int album = -1;
        QByteArray data;
        bool tooLarge = false;
        // The service asked to slow down: asked again after the pause.
        bool slowedDown = false;
        qint64 sentAt = 0;
    };

    void abortPending();
    void coverFailed();
    void coversOverdue();
    void requestCover(int album);
    void receiveCoverData(QNetworkReply *reply);
    void makeUserFolder(const QString &nicky);
    // What the page's own configuration says of the visitor, as the browser tab's user
    // detection reads it.
    bool pageSaysSignedIn() const;

    QAbstractNetworkCache *m_cache = nullptr;
    QVector<RemoteAlbum> m_albums;
    int m_coverCount = 0;
    int m_coversFailed = 0;
    QHash<QNetworkReply *, PendingCover> m_pending;
    // Covers waiting for the end of a pause before they are asked for, and which run the
    // waits belong to.
    int m_coversWaiting = 0;
    quint64 m_coverRun = 0;
    QNetworkAccessManager *m_pageNetwork;
    QTimer m_coverDeadline;
    QString m_userFolder;
    RunTarget m_target;
    // The target of the run under way, as it was when the run began.
    RunTarget m_run;
    std::optional<QString> m_nicky;
    bool m_signedIn = true;
    bool m_listOnly = false;
    // Set once this run's results have been read: a second copy of the script
    // must not list every album twice.
    bool m_parsed = false;
};
