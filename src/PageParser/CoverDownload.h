#pragma once

#include <QSet>
#include <QString>
#include <QVector>

#include "Common/Records.h"
#include "PageParser.h"

class QImage;
class QNetworkReply;

// Reads a user's album list: the nickname and every album with its title, cover,
// stated image count and link. Records the user and the albums and finishes only
// once every album has its cover, from the shared cache or from the network.
class CoverDownload : public PageParser
{
    Q_OBJECT
    Q_DISABLE_COPY(CoverDownload)

public:
    static constexpr int kCoverSize = 150;

    explicit CoverDownload(QObject *parent = nullptr);
    ~CoverDownload() override;

    void setCache(QAbstractNetworkCache *cache) override;
    void setCookieJar(QNetworkCookieJar *jar) override;

    QString Tag() const override;
    int MaxTryTimes() const override;

    // The albums of the last run in page order, covers included once fetched.
    const QVector<RemoteAlbum> &albums() const { return m_albums; }
    // Covers obtained in this run: from the cache, from the network or failed.
    int coverCount() const { return m_coverCount; }
    // The folder made for the user of the last run (save folder + nickname).
    QString userFolder() const { return m_userFolder; }

    // The folder name a nickname gets under the save folder.
    static QString userFolderName(const QString &nicky);
    // The cover decoded from a reply: at least kCoverSize square, null when the
    // data is no image or announces more than kMaxCoverPixels.
    static QImage coverImage(const QByteArray &data);
    static constexpr qint64 kMaxCoverPixels = qint64(4096) * 4096;

    bool checkFinished();

public slots:
    void handleReply(QNetworkReply *reply);

protected:
    void LoadScript() override;
    void ClearResult() override;
    void StartAction() override;
    bool FinishJsAction() override;
    void FinishAction(bool result) override;
    void TimeoutAction() override;

private:
    void abortPending();
    void makeUserFolder(const QString &nicky);

    QAbstractNetworkCache *m_cache = nullptr;
    QVector<RemoteAlbum> m_albums;
    int m_coverCount = 0;
    QSet<QNetworkReply *> m_pending;
    QNetworkAccessManager *m_pageNetwork;
    QString m_userFolder;
    QString m_userId;
    // Set once this run's results have been read: a second copy of the script
    // must not list every album twice.
    bool m_parsed = false;
};
