#include "CoverControl.h"

#include "Common/Config.h"
#include "Logger/Logger.h"
#include "PageParser/CoverDownload.h"
#include "Service/SlowDownWatch.h"

CoverControl::CoverControl(QObject *parent)
    : CoverControl(new CoverDownload(), parent)
{}

CoverControl::CoverControl(CoverDownload *scraper, QObject *parent)
    : QObject(parent)
    , m_scraper(scraper)
    , m_slowDownWatch(new SlowDownWatch(this))
{
    m_scraper->setParent(this);
    connect(m_slowDownWatch, &SlowDownWatch::showMessage, this, &CoverControl::showMessage);
    connect(this, &CoverControl::showMessage, m_slowDownWatch, &SlowDownWatch::noteMessage);
    connect(m_slowDownWatch, &SlowDownWatch::limitReached, this, &CoverControl::giveUp,
            Qt::QueuedConnection);
    connect(m_scraper, &CoverDownload::finished, this, &CoverControl::finishGetCover,
            Qt::QueuedConnection);
    connect(m_scraper, &CoverDownload::showMessage, this, &CoverControl::receiveMessage,
            Qt::QueuedConnection);
}

CoverControl::~CoverControl()
{
    m_albums.clear();
}

void CoverControl::setCache(QAbstractNetworkCache *cache)
{
    m_scraper->setCache(cache);
}

void CoverControl::setCookieJar(QNetworkCookieJar *jar)
{
    m_scraper->setCookieJar(jar);
}

void CoverControl::startGetCover()
{
    if (m_url.isEmpty()) {
        LOG_ERROR << "Url is empty.";
        return;
    }
    m_albums.clear();
    m_coversFailed = 0;
    m_failureReason.clear();
    m_signedIn = true;
    m_fetching = true;
    emit showMessage(0, tr("<b>正在获取个人相册主页</b>..."));
    m_slowDownWatch->begin();
    m_scraper->setUrl(m_url);
    m_scraper->startDownload();
}

void CoverControl::giveUp(const QString &reason)
{
    if (!m_fetching || m_slowDownWatch->reason() != reason)
        return;
    LOG_ERROR.noquote() << "Album list given up:" << m_url << "-" << reason;
    m_failureReason = reason;
    m_scraper->stop();
    finishGetCover(false);
    emit showMessage(1, tr("服务器要求暂停超过 %1 秒").arg(SlowDownWatch::limitSeconds()));
}

void CoverControl::finishGetCover(bool result)
{
    // A scraper's finished that was on its way when the fetch was given up.
    if (!m_fetching)
        return;
    m_fetching = false;
    m_slowDownWatch->end();
    emit showMessage(-1, QString());
    // The nickname is the site's text, shown as rich text. A cover that could not be had no
    // longer fails the list: only the page itself can.
    const QString text = result ? tr("<b>成功获取<font color=green> %1 </font>的相册主页</b>")
                                      .arg(Config::instance()->nicky().toHtmlEscaped())
                                : tr("<b><font color=red>未能获取相册主页，请重新获取</font></b>");
    m_albums = m_scraper->albums();
    m_signedIn = m_scraper->signedIn();
    m_coversFailed = result ? m_scraper->coversFailed() : 0;
    LOG_TRACE.noquote() << "msg: " + text;
    emit showMessage(0, text);
    if (m_coversFailed > 0) {
        const QString covers = tr("<font color=red> %1 </font>张封面未能获取").arg(m_coversFailed);
        LOG_TRACE.noquote() << "msg: " + covers;
        emit showMessage(1, covers);
    }
    emit finishedCover(result);
}

void CoverControl::receiveMessage(int index, const QString &msg)
{
    emit showMessage(index, msg);
}
