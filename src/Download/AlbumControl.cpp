#include "AlbumControl.h"

#include <QDir>
#include <QTimer>
#include <QVariant>
#include <QWebElement>
#include <QWebFrame>
#include <QWebPage>

#include "Common/Config.h"
#include "Database/FolderNames.h"
#include "Download/ImageControl.h"
#include "Download/ImageDownload.h"
#include "Logger/Logger.h"
#include "PageParser/AlbumAnalyze.h"
#include "PageParser/AlbumPageDownload.h"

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
    resetWalk();
    ++m_albumSerial;
}

void AlbumControl::resetWalk()
{
    m_pagesNotRead = 0;
    m_slotPages.fill(0, kPageScrapers);
    m_slotStarted.fill(false, kPageScrapers);
    m_outcomes.clear();
    m_pagesWithoutImages = 0;
    m_lastPageWithImages = 0;
    m_walkEnded = false;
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
    return saveDir + FolderNames::plainName(nicky) + QLatin1Char('/') +
           FolderNames::plainName(title);
}

ImageDB *AlbumControl::imageDB() const
{
    return m_analyzer->imageDB();
}

QString AlbumControl::getAlbumSavePath() const
{
    // Nickname and title come from the site: each becomes one harmless folder name of its
    // own, so that nothing lands outside the save folder or in another album's folder.
    const Config *config = Config::instance();
    const QString path = FolderNames(imageDB()).albumPath(config->saveDir(), config->userId(),
                                                          config->nicky(), m_album);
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
    resetWalk();
    m_saveFolder.clear();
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

    m_saveFolder = getAlbumSavePath();
    ImageDownload::removeStalePartialFiles(m_saveFolder);
    m_analyzer->setSaveFolder(m_saveFolder);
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
    const int listed = countPageImages(m_analyzer, images.size());
    m_imageControl->addImages(images);

    m_pageCount = m_pageUrls.size() + 1;
    LOG_TRACE << "page count:" << m_pageCount << "image count:" << images.size();
    m_pageIndex = 1;
    m_pagesFinished = 1;
    notePage(1, listed > 0 ? PageOutcome::Images : PageOutcome::NoImages);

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

    for (int i = 0; i < m_pageScrapers.size(); ++i) {
        if (m_pageUrls.isEmpty())
            return;
        if (!slotBusy(i) && m_pageScrapers[i]->isStopped())
            startPage(i);
    }
}

void AlbumControl::startPage(int slot)
{
    AlbumPageDownload *scraper = m_pageScrapers[slot];
    const QString url = m_pageUrls.takeFirst();
    ++m_pageIndex;
    const int page = m_pageIndex;
    m_slotPages[slot] = page;
    m_slotStarted[slot] = false;
    LOG_TRACE.nospace() << "[thread:" << slot << "]"
                        << "Page start index: " << m_pageIndex;
    scraper->setAlbum(m_album);
    scraper->setAlbumNumber(m_albumNumber);
    scraper->setPageIndex(m_pageIndex);
    scraper->setSlotNumber(slot);
    scraper->setSaveFolder(m_saveFolder);
    scraper->setUrl(url);

    const quint64 serial = m_albumSerial;
    QTimer::singleShot(kPageStartDelay, scraper, [this, scraper, serial, slot, page] {
        // Not when the album was stopped or replaced, or the walk ended before this page.
        if (!m_running || serial != m_albumSerial || m_slotPages.value(slot) != page ||
            m_slotStarted.value(slot))
            return;
        m_slotStarted[slot] = true;
        scraper->startDownload();
    });
}

void AlbumControl::startNextAlbumPage(int id, bool result)
{
    if (!m_running || id < 0 || id >= m_pageScrapers.size())
        return;
    // A page the walk stopped waiting for, or a finish of an earlier album.
    const int page = m_slotPages[id];
    if (page == 0)
        return;
    m_slotPages[id] = 0;
    m_slotStarted[id] = false;
    ++m_pagesFinished;
    if (!result) {
        ++m_pagesFailed;
        ++m_pagesFailedInRun;
    }

    PageOutcome outcome = PageOutcome::Failed;
    if (result) {
        const QVector<RemoteImage> images = m_pageScrapers[id]->images();
        const int listed = countPageImages(m_pageScrapers[id], images.size());
        outcome = listed > 0 ? PageOutcome::Images : PageOutcome::NoImages;
        m_imageControl->addImages(images);
        LOG_TRACE << "total image count:" << m_imageControl->queuedInRun();
        m_imageControl->startGetImage();
    }
    const bool ended = notePage(page, outcome);

    const QString text =
        m_pagesFailed > 0
            ? tr("分析完成<font color=green> %1 </font>个分页，失败<font color=red> %2 </font>个")
                  .arg(m_pagesFinished)
                  .arg(m_pagesFailed)
            : tr("分析完成<font color=green> %1 </font>个分页").arg(m_pagesFinished);
    emit showMessage(1, text);
    LOG_TRACE.noquote() << "msg:" << text;
    if (ended) {
        const QString endText =
            tr("连续<font color=red> %1 </font>页没有图片，其后的<font color=red> %2 "
               "</font>页不再读取")
                .arg(kEmptyPagesToEnd)
                .arg(m_pagesNotRead);
        emit showMessage(1, endText);
        LOG_TRACE.noquote() << "msg:" << endText;
    }

    if (m_pageUrls.isEmpty()) {
        LOG_TRACE << "No page urls.";
        for (int i = 0; i < m_pageScrapers.size(); ++i) {
            if (slotBusy(i)) {
                LOG_TRACE << "Not finish thread:" << i;
                return;
            }
        }
        completionCheck();
        return;
    }
    startPage(id);
}

bool AlbumControl::notePage(int page, PageOutcome outcome)
{
    m_outcomes.insert(page, outcome);
    if (outcome == PageOutcome::NoImages)
        ++m_pagesWithoutImages;
    if (outcome == PageOutcome::Images && page > m_lastPageWithImages)
        m_lastPageWithImages = page;
    // Pages before one that listed images were meant to list some too: one that listed none
    // did not show what it holds.
    for (auto it = m_outcomes.begin();
         m_pagesWithoutImages > 0 && it != m_outcomes.end() && it.key() < m_lastPageWithImages;
         ++it) {
        if (it.value() != PageOutcome::NoImages)
            continue;
        it.value() = PageOutcome::Failed;
        --m_pagesWithoutImages;
        ++m_pagesFailed;
        ++m_pagesFailedInRun;
        LOG_ERROR.noquote() << QStringLiteral("[Page_%1_%2]").arg(m_albumNumber).arg(it.key())
                            << "The page listed no image although a later page did; counted as "
                               "failed.";
    }
    // A later page listed images: the album goes on past this one, whatever came before.
    if (m_walkEnded || outcome == PageOutcome::Images || page < m_lastPageWithImages)
        return false;

    // The run of pages without images, in page order, that this page belongs to.
    const auto withoutImages = [this](int p) {
        const auto it = m_outcomes.constFind(p);
        return it != m_outcomes.constEnd() && it.value() != PageOutcome::Images;
    };
    int first = page;
    while (withoutImages(first - 1))
        --first;
    int last = page;
    while (withoutImages(last + 1))
        ++last;
    if (last - first + 1 < kEmptyPagesToEnd)
        return false;
    endWalk(first + kEmptyPagesToEnd - 1);
    return true;
}

void AlbumControl::endWalk(int lastPage)
{
    m_walkEnded = true;
    int notRead = m_pageUrls.size();
    m_pageUrls.clear();
    for (int slot = 0; slot < m_pageScrapers.size(); ++slot) {
        if (m_slotPages[slot] <= lastPage)
            continue;
        // A page whose load has ended has its finish on the way: it is taken as it comes.
        if (m_slotStarted[slot] && m_pageScrapers[slot]->isStopped())
            continue;
        if (m_slotStarted[slot])
            m_pageScrapers[slot]->stop();
        m_slotPages[slot] = 0;
        m_slotStarted[slot] = false;
        ++notRead;
    }
    m_pagesNotRead = notRead;
    m_pageCount -= notRead;
    LOG_WARN.noquote() << QStringLiteral("[Page_%1_1]").arg(m_albumNumber)
                       << QStringLiteral("Pages %1 to %2 listed no image: the walk of the album "
                                         "ends there, %3 further pages not read.")
                              .arg(lastPage - kEmptyPagesToEnd + 1)
                              .arg(lastPage)
                              .arg(notRead);
}

int AlbumControl::countPageImages(const PageParser *parser, int newImages)
{
    // The page's own list, read as the parser read it; what it held beyond the
    // new images had been downloaded before.
    QWebElement document = parser->page()->mainFrame()->documentElement();
    const QVariantList listed =
        document.evaluateJavaScript(QStringLiteral("$return_images")).toList();
    const int refused =
        document.evaluateJavaScript(QStringLiteral("$return_refused")).toList().size();
    int withUrl = 0;
    for (const QVariant &element : listed) {
        if (!element.toMap().value(QStringLiteral("url")).toString().isEmpty())
            ++withUrl;
    }
    const int unrecorded = parser->unrecordedImages();
    m_imageControl->addFailedImages(unrecorded);
    if (withUrl > newImages + unrecorded)
        m_skippedInRun += withUrl - newImages - unrecorded;
    return listed.size() + refused;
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
