#include "UserBatch.h"

#include <QTimer>

#include <optional>

#include "Common/Config.h"
#include "Database/ImageDB.h"
#include "Download/CoverControl.h"
#include "Download/DownloadControl.h"
#include "Logger/Logger.h"
#include "PageParser/CoverDownload.h"

UserBatch::UserBatch(CoverControl *covers, DownloadControl *download, QObject *parent)
    : QObject(parent)
    , m_covers(covers)
    , m_download(download)
{
    connect(m_covers, &CoverControl::finishedCover, this, &UserBatch::listRead,
            Qt::QueuedConnection);
    connect(m_download, &DownloadControl::finishedAllAlbums, this, &UserBatch::downloadEnded,
            Qt::QueuedConnection);
    connect(m_download, &DownloadControl::stoppedAllAlbums, this, &UserBatch::downloadStopped,
            Qt::QueuedConnection);
}

UserBatch::~UserBatch() = default;

void UserBatch::start(const WeiboUserVector &users)
{
    if (m_running)
        return;
    m_users = users;
    m_next = 0;
    m_total = RunSummary();
    m_usersFailed = 0;
    m_signedOut = false;
    m_running = true;
    LOG_INFO << "Updating every recorded user:" << users.size();
    startNext();
}

void UserBatch::startNext()
{
    if (!m_running)
        return;
    if (m_next >= m_users.size()) {
        end(false);
        return;
    }
    const WeiboUser user = m_users.at(m_next++);
    LOG_INFO.noquote()
        << QStringLiteral("User %1 of %2: %3").arg(m_next).arg(m_users.size()).arg(user.id);
    // The window's current user is the batch's while it runs.
    Config *config = Config::instance();
    config->setUserId(user.id);
    config->setNicky(user.nicky);
    m_target = RunTarget::fromSettings(*config, user.id, user.nicky);
    emit userStarted(m_next, m_users.size(), user);
    m_readingList = true;
    m_covers->setTarget(m_target);
    m_covers->setUrl(albumListUrl(user.id));
    m_covers->startGetCover();
}

void UserBatch::listRead(bool result)
{
    if (!m_running || !m_readingList)
        return;
    m_readingList = false;
    if (const std::optional<QString> nicky = m_covers->nicky()) {
        m_target.nicky = *nicky;
        Config::instance()->setNicky(*nicky);
    }
    if (!m_covers->signedIn()) {
        m_signedOut = true;
        ++m_usersFailed;
        emit userFailed(m_next, currentUser());
        end(false);
        return;
    }
    const QVector<RemoteAlbum> albums = m_covers->albums();
    if (!result && albums.isEmpty()) {
        ++m_usersFailed;
        emit userFailed(m_next, currentUser());
        // Its failure stays on the lines a moment; the next user's list comes after the pace
        // of page loads anyway.
        QTimer::singleShot(0, this, &UserBatch::startNext);
        return;
    }
    if (albums.isEmpty()) {
        QTimer::singleShot(0, this, &UserBatch::startNext);
        return;
    }
    m_downloading = true;
    m_download->setAlbums(albums);
    m_download->start(m_target);
}

void UserBatch::downloadEnded()
{
    if (!m_running || !m_downloading)
        return;
    m_downloading = false;
    m_total += m_download->summary();
    ImageDB::instance()->setLastDownload(currentUser().id);
    QTimer::singleShot(0, this, &UserBatch::startNext);
}

void UserBatch::downloadStopped()
{
    if (!m_running || !m_downloading)
        return;
    m_downloading = false;
    m_total += m_download->summary();
    end(true);
}

void UserBatch::stop()
{
    if (!m_running)
        return;
    LOG_INFO << "Update of every recorded user stopped at user" << m_next << "of" << m_users.size();
    if (m_downloading) {
        // stoppedAllAlbums ends the batch.
        m_download->stop();
        return;
    }
    if (m_readingList) {
        m_readingList = false;
        m_covers->scraper()->stop();
    }
    end(true);
}

void UserBatch::end(bool wasStopped)
{
    m_running = false;
    m_readingList = false;
    m_downloading = false;
    if (wasStopped)
        emit stopped();
    else
        emit finished();
}

QString UserBatch::userText() const
{
    const WeiboUser user = currentUser();
    return tr("<b>正在更新用户<font color=green> %1/%2 </font>：</b>%3")
        .arg(m_next)
        .arg(m_users.size())
        .arg(userRichLabel(user.id.toHtmlEscaped(), user.nicky.toHtmlEscaped()));
}

QString UserBatch::userMark() const
{
    return tr("<b>用户 %1/%2</b>　").arg(m_next).arg(m_users.size());
}

QString UserBatch::closingText() const
{
    QString users = tr("<b>已更新<font color=green> %1 </font>位用户</b>").arg(m_next);
    if (m_usersFailed > 0)
        users +=
            tr("<b>，其中<font color=red> %1 </font>位的相册列表未能读取</b>").arg(m_usersFailed);
    return users + tr("<b>；</b>") + DownloadControl::closingText(m_total);
}
