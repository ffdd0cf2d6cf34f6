#include "AlbumPageDownload.h"

#include <QVariant>

#include "Logger/Logger.h"

AlbumPageDownload::AlbumPageDownload(QObject *parent)
    : PageParser(parent)
{}

AlbumPageDownload::~AlbumPageDownload() = default;

QString AlbumPageDownload::Tag() const
{
    return QStringLiteral("Page_") + QString::number(m_context.number) + QLatin1Char('_') +
           QString::number(m_pageIndex) + QLatin1Char('_') + QString::number(m_slotNumber);
}

void AlbumPageDownload::LoadScript()
{
    loadScriptResource(QStringLiteral(":/js/AlbumPageDownload.js"));
}

void AlbumPageDownload::ClearResult()
{
    m_images.clear();
    m_shownEmpty = false;
}

// The page scrapers leave the status lines to the album analysis.
void AlbumPageDownload::StartAction() {}

void AlbumPageDownload::TimeoutAction()
{
    if (!m_shownEmpty)
        return;
    setFailureReason(QStringLiteral("The page showed no photo in %1 loads, although the album's "
                                    "count places %2 on it.")
                         .arg(tries())
                         .arg(m_expectedPhotos));
}

void AlbumPageDownload::WaitAction() {}

bool AlbumPageDownload::FinishJsAction()
{
    // The script gave up on a page that shows the album and none of the photos its count
    // places there: no result; the page is loaded again once its time is up.
    if (m_expectedPhotos > 0 && evaluate(QStringLiteral("$return_empty")).toBool() &&
        evaluate(QStringLiteral("$return_images")).toList().isEmpty()) {
        m_shownEmpty = true;
        return false;
    }
    const QVector<RemoteImage> images = readListedImages(m_context);
    if (resultsStillWanted())
        m_images = images;
    return true;
}

bool AlbumPageDownload::ReadAtTimeout()
{
    if (!evaluate(QStringLiteral("$return_empty")).toBool())
        return false;
    if (m_expectedPhotos > 0) {
        m_shownEmpty = true;
        LOG_ERROR.noquote() << logTag() +
                                   QStringLiteral("An album page without photo items, although "
                                                  "the album's count places %1 on it.")
                                       .arg(m_expectedPhotos);
        return false;
    }
    LOG_TRACE.noquote() << logTag() + QStringLiteral("An album page without photo items.");
    m_images.clear();
    clearListing();
    return true;
}

void AlbumPageDownload::EmitFinish(bool result)
{
    LOG_TRACE.nospace() << "[thread:" << m_slotNumber << "][page:" << m_pageIndex << "]"
                        << "emit finished: " << result;
    emit finished(m_slotNumber, result);
}
