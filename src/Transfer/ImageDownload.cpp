#include "ImageDownload.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkCookieJar>
#include <QNetworkRequest>
#include <QTimer>

#include <cerrno>

#include "Database/ImageDB.h"
#include "Logger/Logger.h"
#include "Service/HttpClient.h"
#include "Service/ServiceRequest.h"
#include "Transfer/ContentDecoder.h"
#include "Transfer/ImageEnding.h"
#include "Transfer/ImageFileType.h"
#include "Transfer/ImagePlacement.h"
#include "Transfer/PartialFile.h"

#include <sys/stat.h>

#define IMAGE_TRACE LOG_TRACE.noquote() << logTag()
#define IMAGE_ERROR LOG_ERROR.noquote() << logTag()

// A worker's own jar, filled from the run's copy of the shared one: the shared jar
// belongs to the main thread, and Qt's matching here sends each cookie only to its hosts.
class RunCookieJar final : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    void replaceAll(const QList<QNetworkCookie> &cookies) { setAllCookies(cookies); }
};

namespace {

// Makes the folder with its parents: an empty text when it stands, else why not, in words.
QString makeFolder(const QString &path)
{
    if (QDir().mkpath(path))
        return QString();
    // Find the first part of the path that is missing, under the last one that exists.
    QString existing = QDir::cleanPath(QDir(path).absolutePath());
    QString missing;
    while (!QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            break;
        missing = existing;
        existing = parent;
    }
    if (!QFileInfo(existing).isDir())
        return ImageDownload::tr("%1 is a file, not a folder")
            .arg(QDir::toNativeSeparators(existing));
    if (!missing.isEmpty() && ::mkdir(QFile::encodeName(missing).constData(), 0777) != 0)
        return qt_error_string(errno);
    return ImageDownload::tr("the folder could not be made");
}

} // namespace

ImageDownload::ImageDownload(QObject *parent)
    : QObject(parent)
{
    connect(this, &ImageDownload::abort, this, &ImageDownload::slotAbort, Qt::QueuedConnection);
}

ImageDownload::~ImageDownload()
{
    delete m_timer;
    delete m_retryTimer;
    delete m_startTimer;
    delete m_drainTimer;
    delete m_http; // before the jar it reads
    delete m_cookieJar;
    discardPartialFile();
}

void ImageDownload::setImage(const RemoteImage &image, const ImageLimits &limits)
{
    m_image = image;
    m_limits = limits;
    ++m_imageSerial;
    m_finished = false;
}

void ImageDownload::setCookies(const QList<QNetworkCookie> &cookies)
{
    QMutexLocker locker(&m_cookieLock);
    m_cookies = cookies;
    m_cookiesChanged = true;
}

void ImageDownload::stop()
{
    IMAGE_TRACE << "Stop start.";
    if (m_finished)
        return;
    // The flag goes first: once the abort has run, a late reply must meet it.
    m_finished = true;
    m_abortSerial = m_imageSerial.load();
    emit abort();
    IMAGE_TRACE << "Stop finish.";
}

QString ImageDownload::logTag() const
{
    return QStringLiteral("[thread:%1][image:%2]").arg(m_threadIndex).arg(m_image.index_in_album);
}

QString ImageDownload::folderText() const
{
    return QDir::toNativeSeparators(m_image.directory);
}

QString ImageDownload::writeError() const
{
    return tr("Cannot write in the folder %1: %2").arg(folderText(), m_partial->errorString());
}

QString ImageDownload::baseFileName(const RemoteImage &image, bool namePrefix, int nameType)
{
    QString name =
        nameType == 1 ? image.abstract : QFileInfo(ImagePlacement::urlPath(image.url)).baseName();
    // A file name, the same whatever language the window speaks, as the removed marker is.
    if (name.isEmpty())
        name = QStringLiteral("未命名");
    if (namePrefix)
        name = QString::number(image.index_in_album) + QStringLiteral(". ") + name;
    return name;
}

QString ImageDownload::saveFileName(const RemoteImage &image, bool namePrefix, int nameType,
                                    const QString &extension)
{
    const QDir dir(image.directory);
    const QString head = ImagePlacement::nameHead(image, namePrefix, nameType);
    QString name = ImagePlacement::numberedName(head, 1, extension);
    for (int n = 2; QFileInfo::exists(dir.filePath(name)); ++n)
        name = ImagePlacement::numberedName(head, n, extension);
    return dir.filePath(name);
}

QString ImageDownload::removedRecordName(const QString &saveFileName)
{
    const QFileInfo info(saveFileName);
    return info.dir().filePath(ImagePlacement::noticeName(info.fileName()));
}

int ImageDownload::removeStalePartialFiles(const QString &folder)
{
    return PartialFile::removeStaleFiles(folder);
}

QString ImageDownload::getBaseFileName() const
{
    return baseFileName(m_image, m_limits.namePrefix, m_limits.nameType);
}

::Outcome<void> ImageDownload::prepareFolder()
{
    const QString &directory = m_image.directory;
    if (directory.isEmpty()) {
        IMAGE_ERROR << "Failed to make path";
        return Failure::of(Failure::Kind::Invalid, tr("The image has no folder to go to"));
    }
    if (QFileInfo(directory).isDir())
        return ::Outcome<void>::success();
    IMAGE_TRACE << "Make path:" << directory;
    const QString why = makeFolder(directory);
    if (why.isEmpty())
        return ::Outcome<void>::success();
    IMAGE_ERROR << "Failed to make path" << directory << why;
    return Failure::of(Failure::Kind::Io,
                       tr("Cannot make the folder %1: %2").arg(folderText(), why));
}

bool ImageDownload::readyFolder()
{
    m_preparedFolder.clear();
    const ::Outcome<void> folder = prepareFolder();
    if (!folder) {
        IMAGE_ERROR << "File name empty.";
        fail(folder.errorText());
        return false;
    }
    m_preparedFolder = m_image.directory;
    return true;
}

QString ImageDownload::getSaveFileName()
{
    if (!prepareFolder())
        return QString();
    return saveFileName(m_image, m_limits.namePrefix, m_limits.nameType,
                        ImageFileType::extensionForUrl(m_image.url));
}

void ImageDownload::startDownload()
{
    // Stopped before its worker got to it, or begun already.
    if (m_finished || m_startedSerial == m_imageSerial)
        return;
    m_startedSerial = m_imageSerial;
    m_result = true;
    m_outcome = int(Outcome::Failed);
    m_failureReason.clear();
    m_savedFileName.clear();
    // Whatever a stopped image left behind goes first.
    dropReply();
    discardPartialFile();

    // The folder is looked at for the first image of an album; should it go meanwhile, the
    // partial file cannot be made in it and it is made again then.
    if ((m_image.directory != m_preparedFolder || m_image.directory.isEmpty()) && !readyFolder())
        return;

    if (!m_http)
        createNetwork();
    applyCookies();
    m_watchdog.setLimits(m_limits.watchdogLimits());

    m_imageUrl = QUrl(m_image.url);
    m_retryCount = 0;
    m_bytesThisAttempt = 0;
    m_bytesInFile = 0;
    m_ending.reset();
    m_knownTotal = -1;
    // A connection that is not made in the time data may be missing is said as such.
    m_http->setConnectTimeout(qMax(1000, m_limits.waitSeconds * m_watchdogInterval));
    IMAGE_TRACE << "url:" << m_image.url;
    // The request goes first: the file is made while the server answers, and nothing of the
    // answer is taken before it is open.
    m_partial = std::make_unique<PartialFile>(m_image.directory, m_image.url);
    tryDownload();
    bool opened = m_partial->open();
    if (!opened && !QFileInfo(m_image.directory).isDir()) {
        if (!readyFolder())
            return;
        opened = m_partial->open();
    }
    if (!opened) {
        IMAGE_ERROR << "Open temp file error." << m_partial->path() << m_partial->errorString();
        fail(writeError());
    }
}

void ImageDownload::createNetwork()
{
    IMAGE_TRACE << "Create the connection.";
    m_cookieJar = new RunCookieJar();
    m_http = new HttpClient();
    m_http->setCookieJar(m_cookieJar);
    m_http->setReadBufferSize(kReadBufferSize);
    // Every piece that arrives costs a look at the count, no event of its own; the bytes
    // are taken in large pieces.
    connect(m_http, &HttpClient::readyRead, this, &ImageDownload::downloadReadyRead);
    // Always through the event loop, and never for an exchange that has been dropped.
    connect(m_http, &HttpClient::finished, this, &ImageDownload::downloadFinished);
    m_timer = new QTimer();
    connect(m_timer, &QTimer::timeout, this, &ImageDownload::waitTimerUpdate);
    m_retryTimer = new QTimer();
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, &ImageDownload::tryDownload);
    m_drainTimer = new QTimer();
    m_drainTimer->setSingleShot(true);
    connect(m_drainTimer, &QTimer::timeout, this, [this] {
        drain(true);
        if (m_attempt == Attempt::GivingUp)
            giveUp();
    });
}

void ImageDownload::applyCookies()
{
    QMutexLocker locker(&m_cookieLock);
    if (!m_cookiesChanged || !m_cookieJar)
        return;
    m_cookieJar->replaceAll(m_cookies);
    m_cookiesChanged = false;
}

bool ImageDownload::tryDownload()
{
    if (m_finished || !m_http)
        return true;
    // While the service has asked for a pause nothing is asked for; the watchdog only runs
    // while a request is out.
    const int hold = ServiceRequest::holdMs(m_imageUrl);
    if (hold > 0) {
        IMAGE_TRACE << "Waits for the service's pause, ms:" << hold;
        m_retryTimer->start(hold);
        return true;
    }

    m_requestUrl = m_imageUrl;
    ServiceRequest request(m_requestUrl);
    // Image hosts move files behind redirects; a redirect answer itself is never
    // the image, nor the site's notice that it was removed.
    request.request().setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                   QNetworkRequest::NoLessSafeRedirectPolicy);
    QByteArray range;
    if (m_bytesInFile > 0) {
        range = "bytes=" + QByteArray::number(m_bytesInFile) + '-';
        request.request().setRawHeader("RANGE", range);
    }
    IMAGE_TRACE << "Retry times:" << m_retryCount << "Range:" << range;

    m_attempt = Attempt::Waiting;
    m_attemptReason.clear();
    m_bytesThisAttempt = 0;
    m_bytesRead = 0;
    m_requestedOffset = m_bytesInFile;
    m_answer = ServiceAnswer();
    m_answerRead = false;
    m_verdict = AnswerCheck::Result();
    m_decoder.reset();
    m_watchdog.restart();

    m_http->get(request.request());
    m_sentAt = request.sentAt();

    m_timer->start(m_watchdogInterval);
    return true;
}

void ImageDownload::judgeAnswer()
{
    if (!m_answerRead) {
        m_answer = m_http->answer();
        m_answerRead = true;
    }
    const bool slowDown = m_answer.reportSlowDown(m_sentAt, m_image.url);
    AnswerCheck::Request request;
    request.url = m_requestUrl;
    request.offset = m_requestedOffset;
    request.bytesInFile = m_bytesInFile;
    request.maxImageBytes = m_limits.maxImageBytes;
    request.knownTotal = m_knownTotal;
    const QByteArray fileStart =
        m_bytesInFile > 0 ? m_partial->leadingBytes(AnswerCheck::kLeadingBytes) : QByteArray();
    m_verdict = AnswerCheck(request).judge(m_answer, slowDown,
                                           m_http->peek(AnswerCheck::kLeadingBytes), fileStart);

    const AnswerCheck::Verdict verdict = m_verdict.verdict;
    if (!m_verdict.logLine.isEmpty()) {
        if (verdict == AnswerCheck::Verdict::SlowedDown ||
            verdict == AnswerCheck::Verdict::RestartFromZero)
            IMAGE_TRACE << m_verdict.logLine;
        else if (verdict != AnswerCheck::Verdict::GiveUp) // giveUpLater() says it
            IMAGE_ERROR << m_verdict.logLine;
    }
    // Every failed attempt says why in the log, with the address it asked for.
    if (verdict == AnswerCheck::Verdict::Retry)
        IMAGE_ERROR << m_verdict.reason << m_requestUrl.toString();
    switch (verdict) {
    case AnswerCheck::Verdict::SlowedDown:
        // The partial file stays as it is for the request after the pause.
        m_attempt = Attempt::SlowedDown;
        m_http->abort();
        return;
    case AnswerCheck::Verdict::Retry:
        if (m_verdict.startOver)
            restartPartialFile();
        dropAttempt(m_verdict.reason, m_verdict.endNow);
        return;
    case AnswerCheck::Verdict::GiveUp:
        giveUpLater(m_verdict.reason);
        return;
    case AnswerCheck::Verdict::Notice:
        // Only this answer's body belongs in the notice.
        if (m_bytesInFile > 0 && !restartPartialFile()) {
            dropAttempt(writeError(), false);
            return;
        }
        m_attempt = Attempt::TakingNotice;
        break;
    case AnswerCheck::Verdict::RestartFromZero:
        if (!restartPartialFile()) {
            dropAttempt(writeError(), false);
            return;
        }
        m_attempt = Attempt::TakingImage;
        break;
    case AnswerCheck::Verdict::Use:
        m_attempt = Attempt::TakingImage;
        break;
    }
    if (m_verdict.imageTotal >= 0)
        m_knownTotal = m_verdict.imageTotal;
    if (m_verdict.encoded)
        m_decoder = std::make_unique<ContentDecoder>(m_verdict.encoding);
}

void ImageDownload::dropAttempt(const QString &reason, bool endReply)
{
    m_attempt = Attempt::Dropping;
    m_attemptReason = reason;
    if (endReply)
        m_http->abort();
}

void ImageDownload::giveUpLater(const QString &reason)
{
    IMAGE_ERROR << reason;
    m_attempt = Attempt::GivingUp;
    m_attemptReason = reason;
}

void ImageDownload::drain(bool all)
{
    if (!m_http)
        return;
    const bool taking = m_attempt == Attempt::TakingImage || m_attempt == Attempt::TakingNotice;
    const qint64 available = m_http->bytesAvailable();
    if (available <= 0)
        return; // nothing, or aborted
    if (taking && !all && available < kDrainBytes) {
        if (!m_drainTimer->isActive())
            m_drainTimer->start(kDrainDelay);
        return;
    }
    m_drainTimer->stop();
    // Taken where the client holds it, in pieces of at most kWritePieceBytes.
    qint64 size = 0;
    while (const char *data = m_http->readable(&size)) {
        const qint64 piece = qMin(size, kWritePieceBytes);
        m_bytesRead += piece;
        // Bodies of error answers and of unusable partial answers are dropped.
        const bool taken = !taking || takeBody(data, piece);
        m_http->skip(piece);
        if (!taken)
            break;
    }
}

bool ImageDownload::takeBody(const char *data, qint64 size)
{
    m_bytesThisAttempt += size;
    if (!m_decoder)
        return writeBody(data, size);
    if (m_decoder->decode(data, size,
                          [this](const char *piece, qint64 n) { return writeBody(piece, n); }))
        return true;
    if (m_decoder->hasFailed()) {
        giveUpLater(tr("The server sent the image encoded (%1) and it cannot be decoded: %2")
                        .arg(m_verdict.encodingLabel, m_decoder->errorString()));
    }
    return false;
}

bool ImageDownload::writeBody(const char *data, qint64 size)
{
    const bool notice = m_attempt == Attempt::TakingNotice;
    const qint64 limit = notice ? kMaxNoticeBytes : m_limits.maxImageBytes;
    if (m_bytesInFile + size > limit) {
        QString reason =
            notice
                ? tr("The server's page in place of the image is larger than %1 bytes").arg(limit)
                : tr("The image is too large: more than the limit of %1 MiB "
                     "(MAX_IMAGE_MB) arrived")
                      .arg(limit / (1024 * 1024));
        if (m_decoder)
            reason += tr(" once decoded (%1)").arg(m_verdict.encodingLabel);
        giveUpLater(reason);
        return false;
    }
    if (!m_partial->write(data, size)) {
        m_ending.reset();
        IMAGE_ERROR << "Write temp file error:" << m_partial->errorString();
        const QString reason = writeError();
        // Part of the data may be on disk: the file no longer matches the count.
        restartPartialFile();
        dropAttempt(reason, true);
        return false;
    }
    m_bytesInFile += size;
    m_ending.add(data, size);
    return true;
}

void ImageDownload::downloadReadyRead()
{
    if (m_finished) {
        if (m_timer)
            m_timer->stop();
        IMAGE_ERROR << "Already cancelled.";
        return;
    }
    if (!m_partial || !m_partial->isOpen() || !m_http || !m_http->hasAnswer())
        return;
    if (m_attempt == Attempt::Waiting) {
        if (!m_answerRead) {
            m_answer = m_http->answer();
            m_answerRead = true;
        }
        // A type that says nothing leaves it to the first bytes.
        if (AnswerCheck::wantsLeadingBytes(m_answer) &&
            m_http->bytesAvailable() < AnswerCheck::kLeadingBytes)
            return;
        judgeAnswer();
    }
    drain(false);
    if (m_attempt == Attempt::GivingUp)
        giveUp();
}

void ImageDownload::waitTimerUpdate()
{
    checkTimeout();
}

QString ImageDownload::watchdogReason(TransferWatchdog::Verdict verdict) const
{
    switch (verdict) {
    case TransferWatchdog::Verdict::TooSlow:
        return tr("Slower than %1 bytes/s for %2 s (MIN_SPEED)")
            .arg(m_limits.minSpeed)
            .arg(m_limits.waitSeconds);
    case TransferWatchdog::Verdict::TooLong:
        return tr("The attempt took longer than %1 s (MAX_ATTEMPT_TIME)")
            .arg(m_limits.maxAttemptSeconds);
    case TransferWatchdog::Verdict::Stalled:
    case TransferWatchdog::Verdict::Fine:
        break;
    }
    if (m_http && m_http->connection() != HttpClient::Connection::Connected)
        return m_http->notConnectedText(tr("no connection in %1 s").arg(m_limits.waitSeconds));
    return tr("No data for %1 s").arg(m_limits.waitSeconds);
}

bool ImageDownload::checkTimeout()
{
    // Bytes waiting in the reply, or still in the kernel under the socket's low-water mark, have
    // arrived as much as those taken.
    const qint64 waiting = m_http ? m_http->bytesAvailable() + m_http->releaseHeldBytes() : 0;
    // A second spent waiting for the run's rate limit is nobody's fault.
    if (m_http && m_http->takeRateHold()) {
        m_watchdog.held(m_bytesRead + waiting);
        return false;
    }
    const TransferWatchdog::Verdict verdict = m_watchdog.tick(m_bytesRead + waiting);
    if (verdict == TransferWatchdog::Verdict::Fine)
        return false;

    if (m_timer && m_timer->isActive())
        m_timer->stop();
    // What has arrived goes into the file before the request ends: the next one resumes
    // after it.
    drain(true);
    if (m_attempt == Attempt::GivingUp) {
        giveUp();
        return true;
    }
    const QString reason = watchdogReason(verdict);
    m_attempt = Attempt::TimedOut;
    m_attemptReason = reason;
    if (m_http)
        m_http->abort();

    IMAGE_ERROR << reason;
    if (m_retryCount >= m_limits.retryTimes) {
        IMAGE_ERROR << "Max retry times. Timeout fail.";
        fail(reason);
        return true;
    }
    IMAGE_ERROR << "Timeout, retry.";
    return false;
}

void ImageDownload::downloadFinished()
{
    IMAGE_TRACE << "Image finished event.";
    if (m_timer)
        m_timer->stop();
    if (m_attempt == Attempt::Idle) {
        IMAGE_ERROR << "Empty reply";
        return;
    }
    if (m_finished) {
        IMAGE_TRACE << "Already cancelled.";
        dropReply();
        return;
    }

    if (m_partial && m_attempt == Attempt::Waiting) {
        if (!m_answerRead) {
            m_answer = m_http->answer();
            m_answerRead = true;
        }
        // No answer at all: the network error says why.
        if (m_http->hasAnswer())
            judgeAnswer();
    }
    drain(true);
    if (m_attempt == Attempt::GivingUp) {
        giveUp();
        return;
    }
    if (m_attempt == Attempt::SlowedDown) {
        dropReply();
        tryDownload();
        return;
    }

    bool success = false;
    const bool failedBefore = m_attempt == Attempt::Dropping || m_attempt == Attempt::TimedOut;
    if (m_http->error() == HttpClient::Error::Redirect && !failedBefore) {
        // The same redirect comes again on every attempt.
        m_attemptReason = m_http->errorString();
        IMAGE_ERROR << m_attemptReason;
        giveUp();
        return;
    }
    if (m_http->error() != HttpClient::Error::None) {
        IMAGE_ERROR << m_http->errorString();
        if (!failedBefore)
            m_attemptReason = m_http->errorString();
    } else if (!m_partial || failedBefore || m_attempt == Attempt::Waiting) {
        // Already logged where it was found.
    } else if (m_attempt == Attempt::TakingNotice) {
        IMAGE_ERROR << "Response type:" << m_answer.contentType;
        success = completeRemovedRecord();
    } else {
        AnswerCheck::Ending ending;
        ending.contentLength = m_answer.contentLength;
        ending.bytesThisAttempt = m_bytesThisAttempt;
        ending.bytesInFile = m_bytesInFile;
        ending.expectedTotal = m_verdict.expectedTotal;
        ending.encoded = m_decoder != nullptr;
        ending.encodingLabel = m_verdict.encodingLabel;
        ending.decodedToTheEnd = !m_decoder || m_decoder->isComplete();
        // Walked as the bytes were written; the file is read again only if the two disagree.
        if (m_bytesInFile > 0)
            ending.structure =
                m_ending.size() == m_bytesInFile ? m_ending.verdict() : m_partial->ending();
        const AnswerCheck::EndResult end = AnswerCheck::judgeEnd(ending);
        if (end.whole) {
            success = completeImage();
        } else {
            IMAGE_ERROR << "http response:" << m_http->rawHeader("Content-Length")
                        << "temp save:" << m_bytesThisAttempt << "total save:" << m_bytesInFile
                        << "status:" << m_answer.status << end.reason;
            m_attemptReason = end.reason;
            if (end.startOver)
                m_verdict.resume = AnswerCheck::Resume::StartOver;
        }
    }

    dropReply();
    m_attempt = Attempt::Idle;
    if (success)
        emitFinished(true);
    else
        attemptFailed();
}

void ImageDownload::attemptFailed()
{
    // What an answer without a length (or an encoded one) left in the file cannot be built
    // on: the next attempt asks for the whole image.
    if (m_verdict.resume == AnswerCheck::Resume::StartOver && m_bytesInFile > 0) {
        IMAGE_TRACE << "The answer cannot be resumed; the next attempt starts over.";
        restartPartialFile();
    }
    const int taken = m_retryCount++;
    if (taken <= m_limits.retryTimes) {
        IMAGE_ERROR << "Image error. Retry.";
        m_retryTimer->start(m_retryDelay);
        return;
    }
    IMAGE_ERROR << "Max retry times. Failed.";
    fail(m_attemptReason);
}

void ImageDownload::giveUp()
{
    fail(m_attemptReason);
}

void ImageDownload::fail(const QString &reason)
{
    dropReply();
    m_attempt = Attempt::Idle;
    m_failureReason = reason.isEmpty() ? tr("Failed") : reason;
    m_outcome = int(Outcome::Failed);
    discardPartialFile();
    emitFinished(false);
}

void ImageDownload::emitFinished(bool result)
{
    if (m_timer)
        m_timer->stop();
    if (m_retryTimer)
        m_retryTimer->stop();
    if (m_drainTimer)
        m_drainTimer->stop();
    m_result = result;
    m_finished = true;
    IMAGE_TRACE << "emit finished:" << result;
    emit finished(m_threadIndex, result);
    if (!m_handover)
        return;

    Ended ended;
    ended.index = m_threadIndex;
    ended.image = m_image;
    ended.result = result;
    ended.outcome = outcome();
    ended.failureReason = m_failureReason;
    RemoteImage next;
    ImageLimits limits;
    if (!m_handover(ended, &next, &limits))
        return;
    m_image = next;
    m_limits = limits;
    ++m_imageSerial;
    m_finished = false;
    // Through the event loop: this image's reply and timers are left behind first. A timer of
    // this thread, not a posted call, which would wake the loop once more.
    if (!m_startTimer) {
        m_startTimer = new QTimer();
        m_startTimer->setSingleShot(true);
        connect(m_startTimer, &QTimer::timeout, this, &ImageDownload::startDownload);
    }
    m_startTimer->start(0);
}

void ImageDownload::slotAbort()
{
    if (m_abortSerial != m_imageSerial)
        return; // meant for an image that has ended since
    if (m_timer)
        m_timer->stop();
    if (m_retryTimer)
        m_retryTimer->stop();
    dropReply();
    discardPartialFile();
    m_attempt = Attempt::Idle;
    IMAGE_TRACE << "abort";
}

void ImageDownload::slotThreadFinished()
{
    // A thread that ends has no image: whatever it had been handed is dropped with it.
    m_finished = true;
    if (m_timer)
        m_timer->stop();
    if (m_retryTimer)
        m_retryTimer->stop();
    if (m_startTimer)
        m_startTimer->stop();
    dropReply();
    discardPartialFile();
    m_attempt = Attempt::Idle;
}

void ImageDownload::dropReply()
{
    if (m_drainTimer)
        m_drainTimer->stop();
    m_decoder.reset();
    if (m_http)
        m_http->drop();
}

bool ImageDownload::restartPartialFile()
{
    m_bytesInFile = 0;
    m_ending.reset();
    if (!m_partial)
        return false;
    if (m_partial->restart())
        return true;
    IMAGE_ERROR << "Cannot restart temp file:" << m_partial->errorString();
    return false;
}

void ImageDownload::discardPartialFile()
{
    m_partial.reset();
}

bool ImageDownload::placeImage(const QString &extension)
{
    ImagePlacement placement(m_image, m_limits.namePrefix, m_limits.nameType);
    if (!placement.placeImage(*m_partial, extension)) {
        IMAGE_ERROR << "Cannot move the image into place:" << placement.errorString();
        m_attemptReason = placement.errorString();
        return false;
    }
    m_savedFileName = placement.savedFileName();
    for (const QString &notice : placement.removedNotices())
        IMAGE_TRACE << "Notice replaced by the image:" << notice;
    IMAGE_TRACE << "Saved as" << m_savedFileName;
    return true;
}

bool ImageDownload::placeNotice()
{
    ImagePlacement placement(m_image, m_limits.namePrefix, m_limits.nameType);
    if (!placement.placeNotice(*m_partial)) {
        IMAGE_ERROR << "Cannot move the notice into place:" << placement.errorString();
        m_attemptReason = placement.errorString();
        return false;
    }
    m_savedFileName = placement.savedFileName();
    return true;
}

bool ImageDownload::sealPartialFile()
{
    if (m_partial->seal(m_bytesInFile))
        return true;
    IMAGE_ERROR << "Temp file incomplete:" << m_partial->errorString();
    m_attemptReason = m_partial->writeFailed() ? writeError() : m_partial->errorString();
    return false;
}

bool ImageDownload::completeImage()
{
    if (!sealPartialFile()) {
        // The bytes are suspect now; the next attempt fetches the whole image.
        restartPartialFile();
        return false;
    }
    const QString extension = ImageFileType::extension(
        m_answer.contentType, m_partial->leadingBytes(ImageFileType::kLeadingBytes), m_image.url);
    if (!placeImage(extension)) {
        restartPartialFile();
        return false;
    }
    m_partial.reset();
    ImageDB::instance()->setImageSuccess(m_image);
    m_outcome = int(Outcome::Saved);
    return true;
}

bool ImageDownload::completeRemovedRecord()
{
    if (!sealPartialFile()) {
        restartPartialFile();
        return false;
    }
    if (!placeNotice()) {
        restartPartialFile();
        return false;
    }
    m_partial.reset();
    // Not recorded as done: a later run asks once more, and an image that comes then
    // replaces the notice.
    m_outcome = int(Outcome::Notice);
    return true;
}
