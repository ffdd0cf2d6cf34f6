#include "AlbumControl.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include "Database/FolderNames.h"
#include "Database/SourceTag.h"
#include "Download/PageRecorder.h"
#include "Logger/Logger.h"
#include "PageParser/AlbumAnalyze.h"
#include "PageParser/AlbumPageDownload.h"
#include "Service/SlowDown.h"
#include "Transfer/ImageControl.h"
#include "Transfer/ImageDownload.h"
#include "Transfer/ImagePlacement.h"
#include "Transfer/TakenNames.h"
#include "Transfer/UntaggedFiles.h"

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
    m_recorder = new PageRecorder(this);
    connect(m_recorder, &PageRecorder::pageRecorded, this, &AlbumControl::queueRecorded,
            Qt::DirectConnection);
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
    m_newImagesWanted = -1;
    if (!m_context.folder.isEmpty()) {
        UntaggedFiles::withdraw(m_context.folder);
        TakenNames::withdraw(m_context.folder);
    }
    m_context = AlbumContext();
    m_runCounts = RunCounts();
    resetAlbum();
}

void AlbumControl::resetAlbum()
{
    if (!m_context.folder.isEmpty()) {
        UntaggedFiles::withdraw(m_context.folder);
        TakenNames::withdraw(m_context.folder);
    }
    m_albumCounts = AlbumCounts();
    m_walk = PageWalk();
    m_recorder->reset();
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
    // A page read is done once its images are recorded and queued.
    return m_walk.pageUrls.isEmpty() && m_albumCounts.pageCount == m_albumCounts.pagesFinished &&
           m_recorder->isIdle();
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
    const RemoteAlbum &album = m_context.album;
    const QString path = FolderNames(imageDB()).claimAlbumPath(m_target.saveDir, m_target.userId,
                                                               m_target.nicky, album);
    if (!QDir(path).exists()) {
        LOG_TRACE.noquote() << "Make path:" << path;
        if (!QDir().mkpath(path))
            LOG_ERROR.noquote() << "Cannot make path:" << path;
    }
    // Its user's folder: known by the tag whatever it is called later.
    FolderNames::tagUserFolder(QFileInfo(path).path(), m_target.userId);
    // So that records made afresh still know the folder for this album's.
    if (!album.album_url.isEmpty() && SourceTag::read(path).isEmpty())
        SourceTag::write(path, SourceTag::idOf(album.album_url));
    LOG_TRACE.noquote() << "Got album path:" << path;
    return path;
}

void AlbumControl::startAnalyzeAlbum()
{
    m_running = true;
    resetAlbum();
    m_context.folder.clear();
    m_imageControl->resetAlbumCounters();
    m_imageControl->setLimits(ImageLimits::of(m_target));
    m_recorder->setNameType(m_target.naming.nameType);

    const RemoteAlbum &album = m_context.album;
    if (album.album_url.isEmpty()) {
        // Ends like an analysis that found nothing, so that the run goes on.
        LOG_ERROR << "Url is empty.";
        emit showMessage(
            1,
            tr("相册<font color=red> %1 </font>没有地址，已跳过").arg(album.title.toHtmlEscaped()));
        QMetaObject::invokeMethod(
            this, [this] { finishAnalyzeAlbum(false); }, Qt::QueuedConnection);
        return;
    }

    emit usesHosts({SlowDown::hostOf(QUrl::fromUserInput(album.album_url))});
    const quint64 serial = m_albumSerial;
    m_context.folder = getAlbumSavePath();
    ImageDownload::removeStalePartialFiles(m_context.folder);
    // The files there tell the numbers used, whatever the records still say, and those from
    // before the tags are known by their bytes when their images come.
    const AlbumFiles files = ImagePlacement::albumFiles(m_context.folder);
    UntaggedFiles::offer(m_context.folder, files.untagged);
    // Names that are not there need no look when the images take them.
    TakenNames::offer(m_context.folder, files.names);
    m_recorder->start(imageDB(), album.key, files);
    if (!m_running || serial != m_albumSerial)
        return;
    m_analyzer->setAlbumContext(m_context);
    m_analyzer->setUrl(album.album_url);
    m_analyzer->startDownload();
}

void AlbumControl::finishAnalyzeAlbum(bool result)
{
    if (!m_running)
        return;
    LOG_TRACE << "result:" << result;
    if (!result) {
        const QString reason = m_context.album.album_url.isEmpty()
                                   ? QStringLiteral("The album has no address.")
                                   : m_analyzer->failureReason();
        albumFailedNow(reason.isEmpty() ? QStringLiteral("Its first page could not be read.")
                                        : reason);
        completionCheck();
        return;
    }

    QVector<RemoteImage> listed;
    m_analyzer->getResult(m_walk.pageUrls, listed);
    m_albumCounts.statedImages = m_analyzer->imageCount();
    // A first page that states more than the album list did holds more new images too.
    if (m_newImagesWanted > 0 && m_albumCounts.statedImages > m_context.album.count)
        m_newImagesWanted += m_albumCounts.statedImages - m_context.album.count;
    const PageImages taken = takePageImages(m_analyzer, listed);

    m_albumCounts.pageCount = m_walk.pageUrls.size() + 1;
    m_albumCounts.pageIndex = 1;
    m_albumCounts.pagesFinished = 1;
    QStringList pageHosts;
    for (const QString &url : qAsConst(m_walk.pageUrls)) {
        const QString host = SlowDown::hostOf(QUrl::fromUserInput(url));
        if (!pageHosts.contains(host))
            pageHosts.append(host);
    }
    if (!pageHosts.isEmpty())
        emit usesHosts(pageHosts);
    notePageImages(1, taken, true);
    notePage(1, outcomeOf(taken));

    const int queuedBefore = m_albumCounts.imagesQueued;
    const quint64 serial = m_albumSerial;
    m_recorder->addPage(1, taken.toRecord);
    if (!m_running || serial != m_albumSerial)
        return;
    const int queued = m_albumCounts.imagesQueued - queuedBefore;
    LOG_TRACE << "page count:" << m_albumCounts.pageCount << "image count:" << queued;
    if (queued > 0) {
        LOG_TRACE << "emit finishedAlbumAnalyze";
        emit finishedAlbumAnalyze(true);
        return;
    }
    if (!m_walk.pageUrls.isEmpty()) {
        LOG_TRACE << "emit finishedAlbumAnalyze";
        emit finishedAlbumAnalyze(true);
        return;
    }
    announceWalkEnd();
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
    announceWalkEnd();

    for (int i = 0; i < m_pageScrapers.size(); ++i) {
        if (m_walk.pageUrls.isEmpty() || (lookingForTheEnd() && anySlotBusy()))
            return;
        if (!slotBusy(i) && m_pageScrapers[i]->isStopped())
            startPage(i);
    }
}

bool AlbumControl::anySlotBusy() const
{
    for (int slot = 0; slot < m_pageScrapers.size(); ++slot) {
        if (slotBusy(slot))
            return true;
    }
    return false;
}

bool AlbumControl::lookingForTheEnd() const
{
    return m_walk.end == WalkEnd::None && m_newImagesWanted > 0 &&
           m_albumCounts.newImagesFound >= m_newImagesWanted;
}

void AlbumControl::startPage(int slot)
{
    AlbumPageDownload *scraper = m_pageScrapers[slot];
    const QString url = m_walk.pageUrls.takeFirst();
    const int page = ++m_albumCounts.pageIndex;
    m_walk.slotPages[slot] = page;
    m_walk.slotStarted[slot] = false;
    LOG_TRACE.nospace() << "[thread:" << slot << "]"
                        << "Page start index: " << page;
    scraper->setAlbumContext(m_context);
    scraper->setPageIndex(page);
    scraper->setSlotNumber(slot);
    scraper->setExpectedPhotos(expectedPhotos(page));
    scraper->setUrl(url);

    const quint64 serial = m_albumSerial;
    QTimer::singleShot(m_pageStartDelay, scraper, [this, scraper, serial, slot, page] {
        // Not when the album was stopped or replaced, or the walk ended before this page.
        if (!m_running || serial != m_albumSerial || m_walk.slotPages.value(slot) != page ||
            m_walk.slotStarted.value(slot))
            return;
        m_walk.slotStarted[slot] = true;
        scraper->startDownload();
    });
}

void AlbumControl::startNextAlbumPage(int id, bool result)
{
    if (!m_running || id < 0 || id >= m_pageScrapers.size())
        return;
    // A page the walk stopped waiting for, or a finish of an earlier album.
    const int page = m_walk.slotPages[id];
    if (page == 0)
        return;
    m_walk.slotPages[id] = 0;
    m_walk.slotStarted[id] = false;
    ++m_albumCounts.pagesFinished;
    AlbumPageDownload *scraper = m_pageScrapers[id];
    if (!result) {
        const QString reason = scraper->failureReason();
        countPageFailed(page,
                        reason.isEmpty() ? QStringLiteral("The page could not be read.") : reason);
    }

    PageOutcome outcome = PageOutcome::Failed;
    QVector<RemoteImage> toRecord;
    PageImages taken;
    if (result) {
        taken = takePageImages(scraper, scraper->images());
        outcome = outcomeOf(taken);
        toRecord = taken.toRecord;
    }
    notePageImages(page, taken, result);
    const bool ended = notePage(page, outcome) || endWalkIfFound();

    const AlbumCounts &counts = m_albumCounts;
    const QString text =
        counts.pagesFailed > 0
            ? tr("分析完成<font color=green> %1 </font>个分页，失败<font color=red> %2 </font>个")
                  .arg(counts.pagesFinished)
                  .arg(counts.pagesFailed)
            : tr("分析完成<font color=green> %1 </font>个分页").arg(counts.pagesFinished);
    emit showMessage(1, text);
    LOG_TRACE.noquote() << "msg:" << text;
    if (ended)
        announceWalkEnd();

    // The page's images go once the pages before it have gone.
    const quint64 serial = m_albumSerial;
    m_recorder->addPage(page, toRecord);
    if (!m_running || serial != m_albumSerial)
        return;

    if (m_walk.pageUrls.isEmpty()) {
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
    if (lookingForTheEnd() && anySlotBusy())
        return;
    startPage(id);
}

void AlbumControl::notePageImages(int page, const PageImages &taken, bool readable)
{
    m_walk.newImages.insert(page, taken.found);
    // A page of refused addresses alone says nothing of what it holds.
    if (readable && taken.found == 0 && taken.fetchable > 0)
        m_walk.allRecorded.insert(page);
}

bool AlbumControl::notePage(int page, PageOutcome outcome)
{
    PageWalk &walk = m_walk;
    walk.outcomes.insert(page, outcome);
    if (outcome == PageOutcome::NoImages)
        ++walk.pagesWithoutImages;
    const bool listedImages = outcome == PageOutcome::Images || outcome == PageOutcome::Repeats;
    if (listedImages && page > walk.lastPageWithImages)
        walk.lastPageWithImages = page;
    if (outcome == PageOutcome::Images && page > walk.lastPageWithNewImages)
        walk.lastPageWithNewImages = page;
    // Pages before one that listed images were meant to list some too: one that listed none
    // did not show what it holds.
    for (auto it = walk.outcomes.begin();
         walk.pagesWithoutImages > 0 && it != walk.outcomes.end() &&
         it.key() < walk.lastPageWithImages;
         ++it) {
        if (it.value() != PageOutcome::NoImages)
            continue;
        it.value() = PageOutcome::Failed;
        --walk.pagesWithoutImages;
        const QString reason =
            QStringLiteral("The page listed no image although a later page did.");
        LOG_ERROR.noquote() << QStringLiteral("[Page_%1_%2]").arg(m_context.number).arg(it.key())
                            << reason.chopped(1) + QStringLiteral("; counted as failed.");
        countPageFailed(it.key(), reason);
    }
    // A later page listed new images: the album goes on past this one, whatever came before.
    if (walk.end != WalkEnd::None || outcome == PageOutcome::Images ||
        page < walk.lastPageWithNewImages)
        return false;

    // The run of pages without new images, in page order, that this page belongs to.
    const auto withoutNewImages = [&walk](int p) {
        const auto it = walk.outcomes.constFind(p);
        return it != walk.outcomes.constEnd() && it.value() != PageOutcome::Images;
    };
    int first = page;
    while (withoutNewImages(first - 1))
        --first;
    int last = page;
    while (withoutNewImages(last + 1))
        ++last;
    if (last - first + 1 < kEmptyPagesToEnd)
        return false;
    const int lastPage = first + kEmptyPagesToEnd - 1;
    bool repeated = false;
    for (int p = first; p <= lastPage; ++p)
        repeated = repeated || walk.outcomes.value(p) == PageOutcome::Repeats;
    endWalk(lastPage, repeated ? WalkEnd::RepeatedPages : WalkEnd::EmptyPages);
    return true;
}

bool AlbumControl::endWalkIfFound()
{
    if (m_walk.end != WalkEnd::None || m_newImagesWanted <= 0)
        return false;
    // In page order, every page read so far: the first whose every photo is recorded, once the
    // pages before it have brought the new images wanted. New images come first in an album,
    // so nothing new lies after such a page.
    int found = 0;
    int proof = 0;
    for (int page = 1; m_walk.outcomes.contains(page); ++page) {
        if (found >= m_newImagesWanted && m_walk.allRecorded.contains(page)) {
            proof = page;
            break;
        }
        found += m_walk.newImages.value(page);
    }
    if (proof == 0)
        return false;
    // With no page after it left, there is nothing to leave out.
    bool beyond = !m_walk.pageUrls.isEmpty();
    for (int slot = 0; slot < m_pageScrapers.size(); ++slot)
        beyond = beyond || m_walk.slotPages.value(slot) > proof;
    if (!beyond)
        return false;
    endWalk(proof, WalkEnd::NewImagesFound);
    return true;
}

void AlbumControl::announceWalkEnd()
{
    const AlbumCounts &counts = m_albumCounts;
    QString text;
    switch (m_walk.end) {
    case WalkEnd::None:
        return;
    case WalkEnd::EmptyPages:
        text = tr("连续<font color=red> %1 </font>页没有图片，其后的<font color=red> %2 "
                  "</font>页不再读取")
                   .arg(kEmptyPagesToEnd)
                   .arg(counts.pagesNotRead);
        break;
    case WalkEnd::RepeatedPages:
        text = tr("连续<font color=red> %1 </font>页只有已读过的图片，其后的<font color=red> %2 "
                  "</font>页不再读取")
                   .arg(kEmptyPagesToEnd)
                   .arg(counts.pagesNotRead);
        break;
    case WalkEnd::NewImagesFound:
        text = tr("已找到全部<font color=green> %1 </font>张新图片，其后的<font color=green> %2 "
                  "</font>页不再读取")
                   .arg(counts.newImagesFound)
                   .arg(counts.pagesNotRead);
        break;
    }
    emit showMessage(1, text);
    LOG_TRACE.noquote() << "msg:" << text;
}

void AlbumControl::endWalk(int lastPage, WalkEnd why)
{
    PageWalk &walk = m_walk;
    walk.end = why;
    int notRead = walk.pageUrls.size();
    walk.pageUrls.clear();
    QVector<int> dropped;
    for (int slot = 0; slot < m_pageScrapers.size(); ++slot) {
        // Enough images found: a page that has not begun to load is not begun.
        const int page = walk.slotPages[slot];
        const bool waiting = page != 0 && !walk.slotStarted[slot];
        if (page <= lastPage && !(why == WalkEnd::NewImagesFound && waiting))
            continue;
        // A page whose load has ended has its finish on the way: it is taken as it comes.
        if (walk.slotStarted[slot] && m_pageScrapers[slot]->isStopped())
            continue;
        if (walk.slotStarted[slot])
            m_pageScrapers[slot]->stop();
        walk.slotPages[slot] = 0;
        walk.slotStarted[slot] = false;
        dropped.append(page);
        ++notRead;
    }
    m_albumCounts.pagesNotRead = notRead;
    m_albumCounts.pageCount -= notRead;
    // Pages after these that were read already are recorded without them.
    for (const int page : qAsConst(dropped))
        m_recorder->skipPage(page);
    const QString tag = QStringLiteral("[Page_%1_1]").arg(m_context.number);
    switch (why) {
    case WalkEnd::None:
        break;
    case WalkEnd::EmptyPages:
        LOG_WARN.noquote() << tag
                           << QStringLiteral("Pages %1 to %2 listed no image: the walk of the "
                                             "album ends there, %3 further pages not read.")
                                  .arg(lastPage - kEmptyPagesToEnd + 1)
                                  .arg(lastPage)
                                  .arg(notRead);
        break;
    case WalkEnd::RepeatedPages:
        LOG_WARN.noquote() << tag
                           << QStringLiteral("Pages %1 to %2 listed no image that earlier pages "
                                             "had not: the walk of the album ends there, %3 "
                                             "further pages not read.")
                                  .arg(lastPage - kEmptyPagesToEnd + 1)
                                  .arg(lastPage)
                                  .arg(notRead);
        break;
    case WalkEnd::NewImagesFound:
        LOG_INFO.noquote() << tag
                           << QStringLiteral("The %1 new images the album list's count leaves "
                                             "room for are found, and page %2 lists only images "
                                             "recorded before: the walk of the album ends "
                                             "there, %3 further pages not read.")
                                  .arg(m_newImagesWanted)
                                  .arg(lastPage)
                                  .arg(notRead);
        break;
    }
}

AlbumControl::PageImages AlbumControl::takePageImages(const PageParser *parser,
                                                      const QVector<RemoteImage> &images)
{
    PageImages taken;
    taken.listed = parser->listedCount() + parser->refusedCount();
    taken.fetchable = parser->listedCount();
    QSet<QString> fresh;
    for (const QString &address : parser->listedAddresses()) {
        if (m_walk.seen.contains(address))
            continue;
        m_walk.seen.insert(address);
        fresh.insert(address);
    }
    taken.fresh = fresh.size();
    // Every new image of the page goes to the records in page order; one an earlier page of the
    // walk lists too is queued once, with the earlier page. What the walk had not seen counts
    // here, whichever page is read first.
    taken.toRecord = images;
    int found = 0;
    QStringList hosts;
    for (const RemoteImage &image : images) {
        if (!fresh.contains(image.url))
            continue;
        fresh.remove(image.url);
        ++found;
        const QString host = SlowDown::hostOf(QUrl(image.url));
        if (!hosts.contains(host))
            hosts.append(host);
    }
    if (!hosts.isEmpty())
        emit usesHosts(hosts);

    // What the page brought to the walk beyond its new images was downloaded before.
    const int skipped = qMax(0, taken.fresh - found);
    m_albumCounts.imagesSkipped += skipped;
    m_runCounts.imagesSkipped += skipped;
    m_albumCounts.newImagesFound += found;
    taken.found = found;
    return taken;
}

void AlbumControl::queueRecorded(int page, const QVector<RemoteImage> &images, int unrecorded,
                                 int onDisk)
{
    if (!m_running)
        return;
    // Without a record an image has no number and could never be marked done: it counts as
    // failed and a later run fetches it.
    m_imageControl->addFailedImages(unrecorded);
    // Images whose files are there already count as downloaded before.
    m_albumCounts.imagesSkipped += onDisk;
    m_runCounts.imagesSkipped += onDisk;
    if (images.isEmpty())
        return;
    m_imageControl->addImages(images);
    m_albumCounts.imagesQueued += images.size();
    LOG_TRACE << "page" << page << "recorded, total image count:" << m_imageControl->queuedInRun();
    m_imageControl->startGetImage();
}

int AlbumControl::expectedPhotos(int page) const
{
    const int stated = m_albumCounts.statedImages;
    if (stated <= 0 || page < 1)
        return 0;
    const qint64 before = qint64(page - 1) * AlbumAnalyze::kImagesPerPage;
    return int(qBound<qint64>(0, stated - before, AlbumAnalyze::kImagesPerPage));
}

AlbumControl::PageOutcome AlbumControl::outcomeOf(const PageImages &taken)
{
    if (taken.listed == 0)
        return PageOutcome::NoImages;
    return taken.fresh > 0 ? PageOutcome::Images : PageOutcome::Repeats;
}

void AlbumControl::countPageFailed(int page, const QString &reason)
{
    ++m_albumCounts.pagesFailed;
    ++m_runCounts.pagesFailed;
    emit pageFailed(page, reason);
}

void AlbumControl::albumFailedNow(const QString &reason)
{
    m_albumCounts.failed = true;
    ++m_runCounts.albumsFailed;
    emit albumGivenUp(reason);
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
    LOG_ERROR.noquote() << "Album given up:" << m_context.album.title << "-" << reason;
    m_analyzer->stop();
    for (AlbumPageDownload *scraper : qAsConst(m_pageScrapers))
        scraper->stop();
    // The caller reports it.
    m_albumCounts.failed = true;
    ++m_runCounts.albumsFailed;
    // Idle until the next album; its pages count as done, so the run can go on.
    m_running = false;
    m_recorder->reset();
    ++m_albumSerial;
    m_walk.pageUrls.clear();
    m_albumCounts.pagesFinished = m_albumCounts.pageCount;
}

void AlbumControl::receiveMessage(int index, const QString &msg)
{
    emit showMessage(index, msg);
}
