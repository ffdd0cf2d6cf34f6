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
#include <QRegularExpression>
#include <QUrl>
#include <QVariant>
#include <QWebPage>

#include <limits>
#include <memory>

#include "Database/FolderNames.h"
#include "Database/ImageDB.h"
#include "Logger/Logger.h"
#include "Service/RateBudget.h"
#include "Service/ServiceRequest.h"
#include "Service/SharedNetwork.h"
#include "Service/SlowDown.h"

namespace {

constexpr int kCoverTimeoutMs = 10000;
constexpr qint64 kCoverReadBufferBytes = 64 * 1024;

} // namespace

CoverDownload::CoverDownload(QObject *parent)
    : PageParser(parent)
    , m_pageNetwork(page()->networkAccessManager())
{
    auto *covers = new QNetworkAccessManager(this);
    setNetworkManager(covers);
    connect(covers, &QNetworkAccessManager::finished, this, &CoverDownload::handleReply,
            Qt::QueuedConnection);
    m_coverDeadline.setSingleShot(true);
    connect(&m_coverDeadline, &QTimer::timeout, this, &CoverDownload::coversOverdue);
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

int CoverDownload::CoverTimeoutMs() const
{
    return kCoverTimeoutMs;
}

int CoverDownload::statedCount(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    const QRegularExpressionMatch match = digits.match(text);
    if (!match.hasMatch())
        return -1;
    bool ok = false;
    const qlonglong value = match.captured(0).toLongLong(&ok);
    if (!ok || value > std::numeric_limits<int>::max()) {
        LOG_ERROR.noquote() << "Album count beyond reason, taken as unknown:" << text.left(100);
        return -1;
    }
    return int(value);
}

void CoverDownload::LoadScript()
{
    loadScriptResource(QStringLiteral(":/js/CoverDownload.js"));
}

void CoverDownload::ClearResult()
{
    m_coverCount = 0;
    m_coversFailed = 0;
    m_albums.clear();
    // Replies still out come back as extra ones and are dropped then.
    m_pending.clear();
    m_coversWaiting = 0;
    ++m_coverRun;
    m_coverDeadline.stop();
    m_userFolder.clear();
    m_nicky.reset();
    m_signedIn = true;
    m_parsed = false;
}

void CoverDownload::StartAction()
{
    // The page belongs to the user chosen when the run began; the choice can change while
    // the run waits for the database, and the page must not be filed under the new one.
    m_run = m_target;
    emit showMessage(1, tr("正在获取相册封面..."));
}

bool CoverDownload::FinishJsAction()
{
    if (m_parsed) {
        LOG_TRACE << "Albums already read in this run.";
        return true;
    }

    const QString nicky = evaluate(QStringLiteral("$return_nicky")).toString();
    const bool signedIn = pageSaysSignedIn();
    const QVariantList elements = evaluate(QStringLiteral("$return_albums")).toList();

    // Addresses are resolved against the page before the database makes us wait.
    QVector<RemoteAlbum> albums;
    for (const QVariant &element : elements) {
        RemoteAlbum album;
        const QVariantMap map = element.toMap();
        album.title = map.value(QStringLiteral("title")).toString();
        album.question = map.value(QStringLiteral("question")).toBool();
        const QVariant count = map.value(QStringLiteral("count"));
        if (album.question)
            album.count = 0;
        else if (count.type() == QVariant::String)
            album.count = statedCount(count.toString());
        else
            album.count = -1;
        album.cover_url =
            pageAddress(map.value(QStringLiteral("cover_url")).toString(),
                        map.value(QStringLiteral("cover_raw")).toString(), QStringLiteral("cover"));
        album.album_url =
            pageAddress(map.value(QStringLiteral("album_url")).toString(),
                        map.value(QStringLiteral("album_raw")).toString(), QStringLiteral("album"));
        albums.append(album);
    }

    ImageDB *db = imageDB();
    db->transaction();
    // A list read only to look uses nobody: the recent users keep their order.
    const int userKey =
        m_listOnly ? db->lookUpUser(m_run.userId, nicky) : db->updateUser(m_run.userId, nicky);
    for (RemoteAlbum &album : albums) {
        LOG_TRACE.noquote() << QStringLiteral("Append element: ") + album.title;
        if (!db->updateAlbum(userKey, album))
            LOG_ERROR.noquote() << QStringLiteral("Album not recorded: ") + album.title;
        LOG_TRACE.noquote() << QStringLiteral("DB element: ") + album.title;
    }
    db->commit();
    if (!resultsStillWanted())
        return true;

    m_parsed = true;
    m_signedIn = signedIn;
    m_nicky = nicky;
    m_albums = albums;
    if (m_listOnly)
        return true;

    for (int i = 0; i < m_albums.size(); ++i) {
        RemoteAlbum &album = m_albums[i];
        if (album.cover_url.isEmpty()) {
            LOG_ERROR.noquote() << QStringLiteral("No cover address: ") + album.title;
            ++m_coverCount;
            coverFailed();
            continue;
        }
        std::unique_ptr<QIODevice> cached(m_cache ? m_cache->data(QUrl(album.cover_url)) : nullptr);
        if (!cached) {
            requestCover(i);
            continue;
        }
        album.cover = coverImage(cached->read(kMaxCoverBytes));
        ++m_coverCount;
        if (album.cover.isNull()) {
            LOG_ERROR.noquote() << QStringLiteral("Cached cover is no image: ") + album.title;
            coverFailed();
            continue;
        }
        const QString msg = tr("已下载<font color=green> %1 </font>张封面(%2)")
                                .arg(QString::number(m_coverCount), album.title.toHtmlEscaped());
        emit showMessage(1, msg);
        LOG_TRACE.noquote() << "cache:" << msg;
    }

    makeUserFolder(nicky);
    return true;
}

void CoverDownload::requestCover(int album)
{
    // While the cover's host has asked for a pause, the cover waits for its end; a cover is
    // not worth a wait the album list itself would be given up for.
    const QUrl url(m_albums.at(album).cover_url);
    const int pause = ServiceRequest::holdMs(url);
    if (pause > SlowDown::instance()->pauseLimitMs()) {
        LOG_ERROR.noquote() << QStringLiteral("Cover not asked for: its host asks to wait %1 ms, "
                                              "longer than MAX_PAUSE_TIME: ")
                                       .arg(pause) +
                                   m_albums.at(album).title;
        ++m_coverCount;
        coverFailed();
        return;
    }
    // While the run's rate limit is spent, a cover waits its turn as it waits for a pause.
    const int hold = qMax(pause, RateBudget::shared()->take(0));
    if (hold > 0) {
        ++m_coversWaiting;
        const quint64 run = m_coverRun;
        QTimer::singleShot(hold, this, [this, album, run] {
            if (run != m_coverRun)
                return;
            --m_coversWaiting;
            if (isStopped())
                return;
            requestCover(album);
            checkFinished();
        });
        return;
    }
    ServiceRequest request{url};
    QNetworkReply *reply = request.get(networkManager(), kCoverReadBufferBytes);
    PendingCover pending;
    pending.album = album;
    pending.sentAt = request.sentAt();
    m_pending.insert(reply, pending);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        auto it = m_pending.find(reply);
        if (it != m_pending.end() && !it->slowedDown &&
            ServiceAnswer::read(reply).reportSlowDown(it->sentAt, reply->url().toString())) {
            it->slowedDown = true;
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
            return;
        }
        if (it != m_pending.end() && announced.isValid() &&
            announced.toLongLong() > kMaxCoverBytes && !it->tooLarge) {
            it->tooLarge = true;
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { receiveCoverData(reply); });
}

void CoverDownload::receiveCoverData(QNetworkReply *reply)
{
    // Every byte counts against the run's rate limit: Qt's network has read it off the
    // connection already, so the transfers after it wait for it.
    RateBudget::shared()->charge(reply->bytesAvailable());
    auto it = m_pending.find(reply);
    if (it == m_pending.end() || it->tooLarge) {
        reply->readAll();
        return;
    }
    it->data += reply->read(kMaxCoverBytes + 1 - it->data.size());
    if (it->data.size() > kMaxCoverBytes) {
        it->tooLarge = true;
        it->data.clear();
        // Not from inside the reply's own signal.
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    }
}

void CoverDownload::FinishAction(bool result)
{
    Q_UNUSED(result)
    checkFinished();
}

void CoverDownload::TimeoutAction()
{
    m_coverDeadline.stop();
    abortPending();
    const QString msg = tr("获取相册封面超时");
    emit showMessage(1, msg);
    LOG_ERROR.noquote() << "msg:" << msg;
    emit showMessage(2, QString());
}

bool CoverDownload::ReadAtTimeout()
{
    // A list that never showed its albums still says whether the visitor was signed in.
    m_signedIn = pageSaysSignedIn();
    return false;
}

bool CoverDownload::pageSaysSignedIn() const
{
    const QVariant login =
        evaluate(QStringLiteral("(typeof $CONFIG === 'object' && $CONFIG !== null) ? "
                                "String($CONFIG['islogin']) : ''"));
    return login.toString() != QLatin1String("0");
}

bool CoverDownload::checkFinished()
{
    if (isStopped())
        return false;
    if (!m_pending.isEmpty() || m_coversWaiting > 0) {
        int first = -1;
        for (const PendingCover &pending : qAsConst(m_pending)) {
            if (first < 0 || pending.album < first)
                first = pending.album;
        }
        if (first >= 0)
            LOG_TRACE.noquote() << QStringLiteral("Pending image: ") + m_albums.value(first).title;
        // The page has been read; what is left are covers, on a deadline of their own.
        stopTicking();
        if (!m_coverDeadline.isActive())
            m_coverDeadline.start(CoverTimeoutMs());
        return false;
    }
    m_coverDeadline.stop();
    if (m_coversFailed > 0)
        LOG_ERROR << "Covers that could not be fetched:" << m_coversFailed;
    PageParser::FinishAction(true);
    return true;
}

void CoverDownload::handleReply(QNetworkReply *reply)
{
    const auto it = m_pending.find(reply);
    if (it == m_pending.end()) {
        // An earlier run's request, forgotten when this run began or aborted at its end;
        // it says nothing about this run.
        LOG_ERROR << "Extra replay.";
        reply->deleteLater();
        return;
    }
    receiveCoverData(reply);
    const PendingCover pending = it.value();
    m_pending.erase(it);
    reply->deleteLater();
    if (pending.slowedDown && !isStopped()) {
        // Asked again after the pause; it has not failed.
        LOG_TRACE << "Cover asked again after the service's pause:" << reply->url().toString();
        requestCover(pending.album);
        checkFinished();
        return;
    }
    ++m_coverCount;
    if (isStopped()) {
        LOG_ERROR << "Already cancelled.";
        abortPending();
        return;
    }

    const QString msg = tr("已下载<font color=green> %1 </font>张封面").arg(m_coverCount);
    emit showMessage(1, msg);
    LOG_TRACE.noquote() << "net:" << msg;

    const QString url = reply->url().toString().left(200);
    if (pending.tooLarge) {
        LOG_ERROR << "Cover larger than" << kMaxCoverBytes << "bytes, not taken:" << url;
        coverFailed();
    } else if (reply->error() != QNetworkReply::NoError) {
        LOG_ERROR << "Error code:" << reply->error() << "Http code:"
                  << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() << url
                  << ServiceRequest::errorText(reply);
        coverFailed();
    } else {
        const QImage image = coverImage(pending.data);
        if (image.isNull()) {
            LOG_ERROR << "Error loading image. size:" << pending.data.size() << url;
            coverFailed();
        } else {
            RemoteAlbum &album = m_albums[pending.album];
            LOG_TRACE.noquote() << QStringLiteral("Found image: ") + album.title;
            album.cover = image;
        }
    }
    checkFinished();
}

void CoverDownload::coverFailed()
{
    ++m_coversFailed;
}

void CoverDownload::coversOverdue()
{
    if (isStopped() || m_pending.isEmpty())
        return;
    // A pause of a cover's host is no cover's fault: the deadline starts again after it.
    int hold = 0;
    for (const PendingCover &pending : qAsConst(m_pending))
        hold = qMax(hold, ServiceRequest::holdMs(QUrl(m_albums.value(pending.album).cover_url)));
    if (hold > 0) {
        m_coverDeadline.start(hold + CoverTimeoutMs());
        return;
    }
    const int overdue = m_pending.size();
    LOG_ERROR << "Covers unanswered after" << CoverTimeoutMs() << "ms:" << overdue;
    m_coverCount += overdue;
    m_coversFailed += overdue;
    abortPending();
    checkFinished();
}

void CoverDownload::abortPending()
{
    // Aborting answers at once; the set is emptied first so that those answers
    // count as extra ones.
    const QList<QNetworkReply *> pending = m_pending.keys();
    m_pending.clear();
    for (QNetworkReply *reply : pending)
        reply->abort();
}

void CoverDownload::makeUserFolder(const QString &nicky)
{
    // The save folder of the settings is not there (a drive not mounted): the folder in its
    // place is not the user's choice, and nothing is made in it before the user has chosen.
    if (!m_run.missingSaveDir.isEmpty()) {
        LOG_TRACE.noquote() << "The save folder is missing; no user folder made:"
                            << m_run.missingSaveDir;
        return;
    }
    m_userFolder = FolderNames(imageDB()).claimUserPath(m_run.saveDir, m_run.userId, nicky);
    if (!QDir(m_userFolder).exists()) {
        LOG_TRACE.noquote() << "Make path:" << m_userFolder;
        if (!QDir().mkpath(m_userFolder))
            LOG_ERROR.noquote() << "Cannot make path:" << m_userFolder;
    }
    FolderNames::tagUserFolder(m_userFolder, m_run.userId);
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
