#include "CoverControl.h"

#include <QNetworkReply>
#include <QTimer>
#include <QUrl>
#include <QWebFrame>
#include <QWebPage>

#include <utility>

#include "Browser/HiddenPageNetwork.h"
#include "Logger/Logger.h"
#include "PageParser/CoverDownload.h"
#include "Service/ProxyWatch.h"
#include "Service/ServiceRequest.h"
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
    m_answerDeadline = new QTimer(this);
    m_answerDeadline->setSingleShot(true);
    connect(m_answerDeadline, &QTimer::timeout, this, &CoverControl::answerOverdue);
    // The deadline counts from the request, not from any wait for the pace or a pause before it,
    // and ends with the list's own answer (or the page's load, should that end first).
    connect(m_scraper, &PageParser::loadBegun, this, [this] {
        if (m_fetching && m_answerDeadlineMs > 0)
            m_answerDeadline->start(m_answerDeadlineMs);
    });
    connect(m_scraper->page()->mainFrame(), &QWebFrame::loadFinished, m_answerDeadline,
            &QTimer::stop);
    connect(m_slowDownWatch, &SlowDownWatch::showMessage, this, &CoverControl::showMessage);
    connect(this, &CoverControl::showMessage, m_slowDownWatch, &SlowDownWatch::noteMessage);
    connect(m_slowDownWatch, &SlowDownWatch::limitReached, this, &CoverControl::giveUp,
            Qt::QueuedConnection);
    connect(m_scraper, &CoverDownload::finished, this, &CoverControl::finishGetCover,
            Qt::QueuedConnection);
    connect(m_scraper, &CoverDownload::showMessage, this, &CoverControl::receiveMessage,
            Qt::QueuedConnection);
    connect(m_scraper->pageNetwork(), &QNetworkAccessManager::finished, this,
            &CoverControl::pageAnswered);
    // An answer asking to slow down is no verdict on the list: the load is made again.
    connect(m_scraper->pageNetwork(), &HiddenPageNetwork::slowDownAnswered, this,
            [this](const QUrl &url) {
                if (url == QUrl::fromUserInput(m_url))
                    m_listAnswerPaused = true;
            });
}

void CoverControl::setTarget(const RunTarget &target)
{
    m_scraper->setTarget(target);
}

std::optional<QString> CoverControl::nicky() const
{
    return m_scraper->nicky();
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
    m_failure = Failure::None;
    m_failedStatus = 0;
    m_failedPhrase.clear();
    m_failureText.clear();
    m_listAnswerPaused = false;
    m_signedIn = true;
    m_fetching = true;
    ++m_fetchSerial;
    emit showMessage(0, tr("<b>正在获取个人相册主页</b>..."));
    m_slowDownWatch->begin();
    m_slowDownWatch->follow(QUrl::fromUserInput(m_url));
    m_scraper->setUrl(m_url);
    m_scraper->startDownload();
}

void CoverControl::giveUp(const QString &reason)
{
    if (!m_fetching || m_slowDownWatch->reason() != reason)
        return;
    LOG_ERROR.noquote() << "Album list given up:" << m_url << "-" << reason;
    m_failureReason = reason;
    m_failure = Failure::Other;
    m_failureText = tr("服务器要求暂停的时间太长");
    m_scraper->stop();
    finishGetCover(false);
    emit showMessage(1, tr("服务器要求暂停到 %1（超过 %2 秒）")
                            .arg(SlowDownWatch::clockText(m_slowDownWatch->resumeAt()))
                            .arg(SlowDownWatch::limitSeconds()));
}

void CoverControl::finishGetCover(bool result)
{
    // A scraper's finished that was on its way when the fetch was given up.
    if (!m_fetching)
        return;
    m_fetching = false;
    m_answerDeadline->stop();
    m_slowDownWatch->end();
    emit showMessage(-1, QString());
    // The nickname is the site's text, shown as rich text. A cover that could not be had no
    // longer fails the list: only the page itself can.
    if (!result && m_failureReason.isEmpty())
        m_failureReason = m_scraper->failureReason();
    if (!result && m_failure == Failure::None)
        m_failure = Failure::Other;
    if (!result && m_failureText.isEmpty())
        m_failureText =
            tr("%1 秒内没有读到相册列表")
                .arg((m_scraper->TimeoutSeconds() * m_scraper->tickInterval() + 999) / 1000);
    const QString text =
        result ? tr("<b>成功获取<font color=green> %1 </font>的相册主页</b>")
                     .arg(m_scraper->nicky().value_or(QString()).toHtmlEscaped())
               : tr("<b><font color=red>未能获取相册主页（%1），请重新获取</font></b>")
                     .arg(m_failureText.toHtmlEscaped());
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

void CoverControl::pageAnswered(QNetworkReply *reply)
{
    // Only the list page as asked for: its scripts, styles and covers say nothing of the list.
    const QUrl listUrl = QUrl::fromUserInput(m_url);
    if (!m_fetching || (reply->request().url() != listUrl && reply->url() != listUrl))
        return;
    // The list's own answer is in, whatever the page still loads besides (scripts, styles).
    m_answerDeadline->stop();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    // Dropped for a pause of the service (which is waited out) or by a stop of our own.
    if (std::exchange(m_listAnswerPaused, false) || error == QNetworkReply::OperationCanceledError)
        return;
    if (status >= 400) {
        const QString phrase =
            reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().left(100);
        m_failureReason = QStringLiteral("HTTP %1 %2").arg(status).arg(phrase).trimmed();
        m_failureText = tr("服务器回答 %1").arg(m_failureReason);
        m_failure = Failure::Answered;
        m_failedStatus = status;
        m_failedPhrase = phrase;
    } else if (status == 0 && error != QNetworkReply::NoError) {
        const std::optional<ProxyWatch::Failure> proxy = ProxyWatch::failureOf(reply);
        m_failureReason = proxy ? ProxyWatch::describe(*proxy) : ServiceRequest::errorText(reply);
        m_failure = Failure::Unreachable;
        switch (error) {
        case QNetworkReply::ConnectionRefusedError:
            m_failureText = tr("连接被拒绝");
            break;
        case QNetworkReply::HostNotFoundError:
            m_failureText = tr("找不到服务器");
            break;
        case QNetworkReply::TimeoutError:
            m_failureText = tr("连接超时");
            break;
        case QNetworkReply::RemoteHostClosedError:
            m_failureText = tr("服务器断开了连接");
            break;
        default:
            m_failureText = tr("网络错误：%1").arg(m_failureReason);
            break;
        }
    } else {
        return;
    }
    LOG_ERROR.noquote() << "Album list unreadable:" << m_url << "-" << m_failureReason;
    failSoon();
}

void CoverControl::failSoon()
{
    // Not from inside the reply's own signal, which the page's loader is still to receive.
    QTimer::singleShot(0, this, [this, serial = m_fetchSerial] {
        if (!m_fetching || serial != m_fetchSerial)
            return;
        m_scraper->stop();
        finishGetCover(false);
    });
}

void CoverControl::answerOverdue()
{
    if (!m_fetching || m_failure != Failure::None)
        return;
    const int seconds = (m_answerDeadlineMs + 999) / 1000;
    m_failure = Failure::NoAnswer;
    m_failureReason = QStringLiteral("no answer within %1 seconds").arg(seconds);
    m_failureText = tr("%1 秒内没有回答").arg(seconds);
    LOG_ERROR.noquote() << "Album list unreadable:" << m_url << "-" << m_failureReason;
    failSoon();
}

void CoverControl::receiveMessage(int index, const QString &msg)
{
    emit showMessage(index, msg);
}
