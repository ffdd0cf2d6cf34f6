#include "CoverDownload.h"

#include <QAbstractNetworkCache>
#include <QBuffer>
#include <QDir>
#include <QIODevice>
#include <QImage>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QVariant>

#include <memory>

#include "Browser/ChromeWebPage.h"
#include "Browser/SharedNetwork.h"
#include "Common/Config.h"
#include "Common/FileNames.h"
#include "Database/ImageDB.h"
#include "Logger/Logger.h"

CoverDownload::CoverDownload(QObject *parent)
    : PageParser(parent)
    , m_pageNetwork(page()->networkAccessManager())
{
    auto *covers = new QNetworkAccessManager(this);
    setNetworkManager(covers);
    connect(covers, &QNetworkAccessManager::finished, this, &CoverDownload::handleReply,
            Qt::QueuedConnection);
}

CoverDownload::~CoverDownload() = default;

void CoverDownload::setCache(QAbstractNetworkCache *cache)
{
    SharedNetwork::attachCache(m_pageNetwork, cache);
    SharedNetwork::attachCache(networkManager(), cache);
    m_cache = cache;
}

void CoverDownload::setCookieJar(QNetworkCookieJar *jar)
{
    SharedNetwork::attachCookieJar(m_pageNetwork, jar);
    SharedNetwork::attachCookieJar(networkManager(), jar);
}

QString CoverDownload::Tag() const
{
    return QStringLiteral("Cover");
}

int CoverDownload::MaxTryTimes() const
{
    return 0;
}

QString CoverDownload::userFolderName(const QString &nicky)
{
    return safeFileName(nicky);
}

void CoverDownload::LoadScript()
{
    loadScriptResource(QStringLiteral(":/js/CoverDownload.js"));
}

void CoverDownload::ClearResult()
{
    m_coverCount = 0;
    m_albums.clear();
    // Replies still out come back as extra ones and are dropped then.
    m_pending.clear();
    m_userFolder.clear();
    m_parsed = false;
}

void CoverDownload::StartAction()
{
    // The page belongs to the user chosen when the run began; the choice can change while
    // the run waits for the database, and the page must not be filed under the new one.
    m_userId = Config::instance()->userId();
    emit showMessage(1, tr("正在获取相册封面..."));
}

bool CoverDownload::FinishJsAction()
{
    if (m_parsed) {
        LOG_TRACE << "Albums already read in this run.";
        return true;
    }

    const QString nicky = evaluate(QStringLiteral("$return_nicky")).toString();
    const QVariantList elements = evaluate(QStringLiteral("$return_albums")).toList();

    ImageDB *db = imageDB();
    QVector<RemoteAlbum> albums;
    db->transaction();
    const int userKey = db->updateUser(m_userId, nicky);
    for (const QVariant &element : elements) {
        RemoteAlbum album;
        const QVariantMap map = element.toMap();
        album.title = map.value(QStringLiteral("title")).toString();
        album.cover_url = map.value(QStringLiteral("cover_url")).toString();
        album.count = firstNumber(map.value(QStringLiteral("count")).toString());
        album.album_url = map.value(QStringLiteral("album_url")).toString();
        LOG_TRACE.noquote() << QStringLiteral("Append element: ") + album.title;
        if (!db->updateAlbum(userKey, album))
            LOG_ERROR.noquote() << QStringLiteral("Album not recorded: ") + album.title;
        albums.append(album);
        LOG_TRACE.noquote() << QStringLiteral("DB element: ") + album.title;
    }
    db->commit();
    if (!resultsStillWanted())
        return true;

    m_parsed = true;
    Config::instance()->setNicky(nicky);
    m_albums = albums;

    for (RemoteAlbum &album : m_albums) {
        const QUrl url = QUrl::fromUserInput(album.cover_url);
        std::unique_ptr<QIODevice> cached(m_cache ? m_cache->data(url) : nullptr);
        if (cached) {
            album.cover = coverImage(cached->readAll());
            ++m_coverCount;
            const QString msg =
                tr("已下载<font color=green> %1 </font>张封面(%2)")
                    .arg(QString::number(m_coverCount), album.title.toHtmlEscaped());
            emit showMessage(1, msg);
            LOG_TRACE.noquote() << "cache:" << msg;
            continue;
        }
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::UserAgentHeader, ChromeWebPage::userAgent());
        m_pending.insert(networkManager()->get(request));
    }

    makeUserFolder(nicky);
    return true;
}

void CoverDownload::FinishAction(bool result)
{
    Q_UNUSED(result)
    checkFinished();
}

void CoverDownload::TimeoutAction()
{
    abortPending();
    const QString msg = tr("获取相册封面超时");
    emit showMessage(1, msg);
    LOG_ERROR.noquote() << "msg:" << msg;
    emit showMessage(2, QString());
}

bool CoverDownload::checkFinished()
{
    if (isStopped())
        return false;
    for (const RemoteAlbum &album : qAsConst(m_albums)) {
        if (album.cover.isNull()) {
            LOG_TRACE.noquote() << QStringLiteral("Pending image: ") + album.title;
            return false;
        }
    }
    PageParser::FinishAction(true);
    return true;
}

void CoverDownload::handleReply(QNetworkReply *reply)
{
    if (!m_pending.contains(reply)) {
        // An earlier run's request, forgotten when this run began or aborted at its end;
        // it says nothing about this run.
        LOG_ERROR << "Extra replay.";
        reply->deleteLater();
        return;
    }
    m_pending.remove(reply);
    ++m_coverCount;
    if (isStopped()) {
        LOG_ERROR << "Already cancelled.";
        abortPending();
        reply->deleteLater();
        return;
    }

    const QString msg = tr("已下载<font color=green> %1 </font>张封面").arg(m_coverCount);
    emit showMessage(1, msg);
    LOG_TRACE.noquote() << "net:" << msg;

    if (reply->error() != QNetworkReply::NoError) {
        LOG_ERROR << "Error code:" << reply->error() << "Http code:"
                  << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
                  << reply->url().toString();
        reply->deleteLater();
        return;
    }

    const QByteArray data = reply->readAll();
    const QImage image = coverImage(data);
    if (image.isNull()) {
        LOG_ERROR << "Error loading image. size:" << data.size() << reply->url().toString();
        reply->deleteLater();
        return;
    }

    bool found = false;
    for (RemoteAlbum &album : m_albums) {
        if (album.cover.isNull() && QUrl::fromUserInput(album.cover_url) == reply->url()) {
            LOG_TRACE.noquote() << QStringLiteral("Found image: ") + album.title;
            album.cover = image;
            found = true;
            break;
        }
    }
    if (!found)
        LOG_ERROR << "No album waits for this cover:" << reply->url().toString();
    reply->deleteLater();
    checkFinished();
}

void CoverDownload::abortPending()
{
    // Aborting answers at once; the set is emptied first so that those answers
    // count as extra ones.
    const QSet<QNetworkReply *> pending = m_pending;
    m_pending.clear();
    for (QNetworkReply *reply : pending)
        reply->abort();
}

void CoverDownload::makeUserFolder(const QString &nicky)
{
    m_userFolder = Config::instance()->saveDir() + userFolderName(nicky);
    if (!QDir(m_userFolder).exists()) {
        LOG_TRACE.noquote() << "Make path:" << m_userFolder;
        if (!QDir().mkpath(m_userFolder))
            LOG_ERROR.noquote() << "Cannot make path:" << m_userFolder;
    }
}

QImage CoverDownload::coverImage(const QByteArray &data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size comes from the file's header: a few bytes can announce an image
    // that takes gigabytes once decoded.
    const QSize announced = reader.size();
    if (announced.isValid() && qint64(announced.width()) * announced.height() > kMaxCoverPixels) {
        LOG_ERROR << "Cover too large:" << announced.width() << "x" << announced.height();
        return QImage();
    }
    QImage image = reader.read();
    if (!image.isNull() && (image.width() < kCoverSize || image.height() < kCoverSize))
        image = image.scaled(kCoverSize, kCoverSize, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return image;
}
