#include "AlbumControl.h"

#include <QDir>
#include <QTimer>
#include <QVariant>
#include <QWebElement>
#include <QWebFrame>
#include <QWebPage>

#include "Common/Config.h"
#include "Common/FileNames.h"
#include "Download/ImageControl.h"
#include "Download/ImageDownload.h"
#include "Logger/Logger.h"
#include "PageParser/AlbumAnalyze.h"
#include "PageParser/AlbumPageDownload.h"
#include "PageParser/CoverDownload.h"

AlbumControl::AlbumControl(QObject *parent)
    : QObject(parent)
{
    m_analyzer = new AlbumAnalyze(this);
    for (int i = 0; i < kPageScrapers; ++i)
        m_pageScrapers.append(new AlbumPageDownload(this));
    setUp();
}

AlbumControl::AlbumControl(AlbumAnalyze *analyzer, const QVector<AlbumPageDownload *> &pageScrapers,
                           QObject *parent)
    : QObject(parent)
    , m_analyzer(analyzer)
    , m_pageScrapers(pageScrapers)
{
    Q_ASSERT(m_pageScrapers.size() == kPageScrapers);
    m_analyzer->setParent(this);
    for (AlbumPageDownload *scraper : qAsConst(m_pageScrapers))
        scraper->setParent(this);
    setUp();
}

AlbumControl::~AlbumControl() = default;

void AlbumControl::setUp()
{
    Initialize();
    connect(m_analyzer, &AlbumAnalyze::finished, this, &AlbumControl::finishAnalyzeAlbum,
            Qt::QueuedConnection);
    connect(m_analyzer, &AlbumAnalyze::showMessage, this, &AlbumControl::receiveMessage,
            Qt::QueuedConnection);
    for (int i = 0; i < m_pageScrapers.size(); ++i) {
        AlbumPageDownload *scraper = m_pageScrapers[i];
        scraper->setSlotNumber(i);
        connect(scraper, &AlbumPageDownload::finished, this, &AlbumControl::startNextAlbumPage,
                Qt::QueuedConnection);
        connect(scraper, &AlbumPageDownload::showMessage, this, &AlbumControl::receiveMessage,
                Qt::QueuedConnection);
    }
    connect(this, &AlbumControl::finishedAlbumAnalyze, this, &AlbumControl::startGetAlbumPage,
            Qt::QueuedConnection);
}

void AlbumControl::Initialize()
{
    LOG_TRACE << "initialize";
    m_running = false;
    m_pageUrls.clear();
    m_albumNumber = 0;
    m_pageCount = 0;
    m_pageIndex = 0;
    m_pagesFinished = 0;
    m_pagesFailed = 0;
    m_skippedInRun = 0;
    m_pagesFailedInRun = 0;
    m_albumsFailedInRun = 0;
    ++m_albumSerial;
}

void AlbumControl::setCache(QAbstractNetworkCache *cache)
{
    m_analyzer->setCache(cache);
    for (AlbumPageDownload *scraper : qAsConst(m_pageScrapers))
        scraper->setCache(cache);
}

void AlbumControl::setCookieJar(QNetworkCookieJar *jar)
{
    m_analyzer->setCookieJar(jar);
    for (AlbumPageDownload *scraper : qAsConst(m_pageScrapers))
        scraper->setCookieJar(jar);
}

bool AlbumControl::allPagesDone() const
{
    return m_pageUrls.isEmpty() && m_pageCount == m_pagesFinished;
}

QString AlbumControl::albumSavePath(const QString &saveDir, const QString &nicky,
                                    const QString &title)
{
    // Nickname and title come from the site: each becomes one harmless folder
    // name, so that nothing lands outside the save folder.
    return saveDir + CoverDownload::userFolderName(nicky) + QLatin1Char('/') + safeFileName(title);
}

QString AlbumControl::getAlbumSavePath() const
{
    const QString path =
        albumSavePath(Config::instance()->saveDir(), Config::instance()->nicky(), m_album.title);
    if (!QDir(path).exists()) {
        LOG_TRACE.noquote() << "Make path:" << path;
        if (!QDir().mkpath(path))
            LOG_ERROR.noquote() << "Cannot make path:" << path;
    }
    LOG_TRACE.noquote() << "Got album path:" << path;
    return path;
}

void AlbumControl::startAnalyzeAlbum()
{
    m_running = true;
    ++m_albumSerial;
    m_pageUrls.clear();
    m_pageCount = 0;
    m_pageIndex = 0;
    m_pagesFinished = 0;
    m_pagesFailed = 0;
    m_imageControl->resetAlbumCounters();

    if (m_album.album_url.isEmpty()) {
        // Ends like an analysis that found nothing, so that the run goes on.
        LOG_ERROR << "Url is empty.";
        emit showMessage(1, tr("相册<font color=red> %1 </font>没有地址，已跳过")
                                .arg(m_album.title.toHtmlEscaped()));
        QMetaObject::invokeMethod(
            this, [this] { finishAnalyzeAlbum(false); }, Qt::QueuedConnection);
        return;
    }

    ImageDownload::removeStalePartialFiles(getAlbumSavePath());
    m_analyzer->setSaveFolder(getAlbumSavePath());
    m_analyzer->setAlbum(m_album);
    m_analyzer->setAlbumNumber(m_albumNumber);
    m_analyzer->setAlbumTitle(m_album.title);
    m_analyzer->setUrl(m_album.album_url);
    m_analyzer->startDownload();
}

void AlbumControl::finishAnalyzeAlbum(bool result)
{
    if (!m_running)
        return;
    LOG_TRACE << "result:" << result;
    if (!result) {
        ++m_albumsFailedInRun;
        completionCheck();
        return;
    }

    QVector<RemoteImage> images;
    m_analyzer->getResult(m_pageUrls, images);
    countPageImages(m_analyzer, images.size());
    m_imageControl->addImages(images);

    m_pageCount = m_pageUrls.size() + 1;
    LOG_TRACE << "page count:" << m_pageCount << "image count:" << images.size();
    m_pageIndex = 1;
    m_pagesFinished = 1;

    if (!images.isEmpty()) {
        m_imageControl->startGetImage();
        LOG_TRACE << "emit finishedAlbumAnalyze";
        emit finishedAlbumAnalyze(true);
        return;
    }
    if (!m_pageUrls.isEmpty()) {
        LOG_TRACE << "emit finishedAlbumAnalyze";
        emit finishedAlbumAnalyze(true);
        return;
    }
    completionCheck();
}

void AlbumControl::completionCheck()
{
    if (allPagesDone() && m_imageControl->allImagesDone()) {
        LOG_TRACE << "emit finishedImage(true)";
        m_imageControl->emitFinish(true);
    }
}

void AlbumControl::startGetAlbumPage(bool result)
{
    if (!m_running)
        return;
    LOG_TRACE << "analyze result:" << result;
    emit showMessage(1, tr("分析完成<font color=green> 1 </font>个分页"));

    const QString saveFolder = getAlbumSavePath();
    for (int i = 0; i < m_pageScrapers.size(); ++i) {
        if (m_pageUrls.isEmpty())
            return;
        if (m_pageScrapers[i]->isStopped())
            startPage(i, saveFolder);
    }
}

void AlbumControl::startPage(int slot, const QString &saveFolder)
{
    AlbumPageDownload *scraper = m_pageScrapers[slot];
    const QString url = m_pageUrls.takeFirst();
    ++m_pageIndex;
    LOG_TRACE.nospace() << "[thread:" << slot << "]"
                        << "Page start index: " << m_pageIndex;
    scraper->setAlbum(m_album);
    scraper->setAlbumNumber(m_albumNumber);
    scraper->setPageIndex(m_pageIndex);
    scraper->setSlotNumber(slot);
    scraper->setSaveFolder(saveFolder);
    scraper->setUrl(url);

    const quint64 serial = m_albumSerial;
    QTimer::singleShot(kPageStartDelay, scraper, [this, scraper, serial] {
        if (m_running && serial == m_albumSerial)
            scraper->startDownload();
    });
}

void AlbumControl::startNextAlbumPage(int id, bool result)
{
    if (!m_running || id < 0 || id >= m_pageScrapers.size())
        return;
    ++m_pagesFinished;
    if (!result) {
        ++m_pagesFailed;
        ++m_pagesFailedInRun;
    }

    const QString text =
        m_pagesFailed > 0
            ? tr("分析完成<font color=green> %1 </font>个分页，失败<font color=red> %2 </font>个")
                  .arg(m_pagesFinished)
                  .arg(m_pagesFailed)
            : tr("分析完成<font color=green> %1 </font>个分页").arg(m_pagesFinished);
    emit showMessage(1, text);
    LOG_TRACE.noquote() << "msg:" << text;

    if (result) {
        const QVector<RemoteImage> images = m_pageScrapers[id]->images();
        countPageImages(m_pageScrapers[id], images.size());
        m_imageControl->addImages(images);
        LOG_TRACE << "total image count:" << m_imageControl->queuedInRun();
        m_imageControl->startGetImage();
    }

    if (m_pageUrls.isEmpty()) {
        LOG_TRACE << "No page urls.";
        for (int i = 0; i < m_pageScrapers.size(); ++i) {
            if (!m_pageScrapers[i]->isStopped()) {
                LOG_TRACE << "Not finish thread:" << i;
                return;
            }
        }
        completionCheck();
        return;
    }
    startPage(id, getAlbumSavePath());
}

void AlbumControl::countPageImages(const PageParser *parser, int newImages)
{
    // The page's own list, read as the parser read it; what it held beyond the
    // new images had been downloaded before.
    const QVariantList listed = parser->page()
                                    ->mainFrame()
                                    ->documentElement()
                                    .evaluateJavaScript(QStringLiteral("$return_images"))
                                    .toList();
    int withUrl = 0;
    for (const QVariant &element : listed) {
        if (!element.toMap().value(QStringLiteral("url")).toString().isEmpty())
            ++withUrl;
    }
    const int unrecorded = parser->unrecordedImages();
    m_imageControl->addFailedImages(unrecorded);
    if (withUrl > newImages + unrecorded)
        m_skippedInRun += withUrl - newImages - unrecorded;
}

void AlbumControl::stop()
{
    LOG_TRACE << "Stop";
    m_analyzer->stop();
    for (AlbumPageDownload *scraper : qAsConst(m_pageScrapers))
        scraper->stop();
    Initialize();
}

void AlbumControl::giveUpAlbum(const QString &reason)
{
    if (!m_running)
        return;
    LOG_ERROR.noquote() << "Album given up:" << m_album.title << "-" << reason;
    m_analyzer->stop();
    for (AlbumPageDownload *scraper : qAsConst(m_pageScrapers))
        scraper->stop();
    ++m_albumsFailedInRun;
    // Idle until the next album; its pages count as done, so the run can go on.
    m_running = false;
    ++m_albumSerial;
    m_pageUrls.clear();
    m_pagesFinished = m_pageCount;
}

void AlbumControl::receiveMessage(int index, const QString &msg)
{
    emit showMessage(index, msg);
}
