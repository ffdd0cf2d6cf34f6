#include "AlbumAnalyze.h"

#include <QVariant>

#include "Logger/Logger.h"

AlbumAnalyze::AlbumAnalyze(QObject *parent)
    : PageParser(parent)
{}

AlbumAnalyze::~AlbumAnalyze() = default;

void AlbumAnalyze::getResult(QStringList &pages, QVector<RemoteImage> &images) const
{
    pages.append(m_pageUrls);
    images += m_images;
}

QString AlbumAnalyze::Tag() const
{
    return QStringLiteral("Page_") + QString::number(m_context.number) + QStringLiteral("_1");
}

void AlbumAnalyze::LoadScript()
{
    loadScriptResource(QStringLiteral(":/js/AlbumAnalyze.js"));
}

void AlbumAnalyze::ClearResult()
{
    m_pageUrls.clear();
    m_images.clear();
    m_imageCount = 0;
    m_pageCount = 0;
}

void AlbumAnalyze::StartAction()
{
    emit showMessage(1, tr("正在分析相册信息..."));
}

bool AlbumAnalyze::FinishJsAction()
{
    // Digits as the page states them; a number beyond what a count can be is unknown.
    bool countRead = false;
    const int imageCount =
        evaluate(QStringLiteral("$return_image_count")).toString().toInt(&countRead);
    const int pageCount = evaluate(QStringLiteral("$return_page_count")).toInt();
    QStringList pageUrls;
    const QVariantList pages = evaluate(QStringLiteral("$return_pages")).toList();
    for (const QVariant &page : pages) {
        const QString url = pageAddress(page.toString(), QString(), QStringLiteral("page"));
        if (!url.isEmpty())
            pageUrls.append(url);
    }

    const QVector<RemoteImage> images = readListedImages(m_context);
    if (!resultsStillWanted())
        return true;

    m_imageCount = countRead ? imageCount : -1;
    m_pageCount = pageCount;
    m_pageUrls = pageUrls;
    m_images = images;

    emit showMessage(-1, QString());
    // The title is the page's text, not markup of ours.
    const QString msg =
        tr("<b><font color=green>%1 </font>共有<font color=green> %2 </font>页"
           "<font color=green> %3 </font>张图片</b>")
            .arg(m_context.album.title.toHtmlEscaped(), QString::number(m_pageCount),
                 m_imageCount < 0 ? QStringLiteral("?") : QString::number(m_imageCount));
    emit showMessage(0, msg);
    LOG_TRACE.noquote() << logTag() + QStringLiteral("msg:") << msg;
    return true;
}

void AlbumAnalyze::TimeoutAction()
{
    const QString msg = tr("分析相册信息超时");
    emit showMessage(1, msg);
    LOG_ERROR.noquote() << logTag() + QStringLiteral("msg:") << msg;
    emit showMessage(2, QString());
}
