#include "ImageDownload.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <cerrno>

#include "Common/Config.h"
#include "Database/ImageDB.h"
#include "Download/ImageFileType.h"
#include "Download/ImagePlacement.h"
#include "Download/PartialFile.h"
#include "Logger/Logger.h"
#include "Service/ServiceRequest.h"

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

// Makes the folder with its parents; on failure says why in words.
bool makeFolder(const QString &path, QString *why)
{
    if (QDir().mkpath(path))
        return true;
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
    if (!QFileInfo(existing).isDir()) {
        *why =
            ImageDownload::tr("%1 is a file, not a folder").arg(QDir::toNativeSeparators(existing));
    } else if (!missing.isEmpty() && ::mkdir(QFile::encodeName(missing).constData(), 0777) != 0) {
        *why = qt_error_string(errno);
    } else {
        *why = ImageDownload::tr("the folder could not be made");
    }
    return false;
}

struct ContentRange
{
    bool valid = false;
    qint64 first = -1;
    qint64 total = -1; // -1: not stated
};

ContentRange parseContentRange(const QByteArray &header)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(header));
    ContentRange range;
    if (!match.hasMatch())
        return range;
    range.first = match.captured(1).toLongLong(&range.valid);
    if (match.captured(3) != QLatin1String("*"))
        range.total = match.captured(3).toLongLong();
    return range;
}

// -1 when absent or not a number.
qint64 contentLength(const QNetworkReply *reply)
{
    bool numeric = false;
    const qint64 length = reply->rawHeader("Content-Length").trimmed().toLongLong(&numeric);
    return numeric && length >= 0 ? length : -1;
}

bool isImageType(const QByteArray &contentType)
{
    return contentType.isEmpty() || contentType.toLower().startsWith("image");
}

QString mebibytes(qint64 bytes)
{
    return QString::number(bytes / (1024 * 1024));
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
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
    delete m_manager; // takes its replies, jar and disk cache along
    discardPartialFile();
}

void ImageDownload::setImage(const RemoteImage &image)
{
    m_image = image;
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
    const Config *config = Config::instance();
    return baseFileName(m_image, config->namePrefix(), config->nameType());
}

bool ImageDownload::prepareFolder(QString *error)
{
    const QString &directory = m_image.directory;
    if (directory.isEmpty()) {
        IMAGE_ERROR << "Failed to make path";
        *error = tr("The image has no folder to go to");
        return false;
    }
    if (QFileInfo(directory).isDir())
        return true;
    IMAGE_TRACE << "Make path:" << directory;
    QString why;
    if (makeFolder(directory, &why))
        return true;
    IMAGE_ERROR << "Failed to make path" << directory << why;
    *error = tr("Cannot make the folder %1: %2").arg(folderText(), why);
    return false;
}

QString ImageDownload::getSaveFileName()
{
    QString error;
    if (!prepareFolder(&error))
        return QString();
    const Config *config = Config::instance();
    return saveFileName(m_image, config->namePrefix(), config->nameType(),
                        ImageFileType::extensionForUrl(m_image.url));
}

void ImageDownload::startDownload()
{
    // Stopped before its thread got going.
    if (m_finished)
        return;
    m_result = true;
    m_outcome = int(Outcome::Failed);
    m_failureReason.clear();
    m_savedFileName.clear();
    // Whatever a stopped image left behind goes first.
    dropReply();
    discardPartialFile();

    QString error;
    if (!prepareFolder(&error)) {
        IMAGE_ERROR << "File name empty.";
        fail(error);
        return;
    }

    m_partial = std::make_unique<PartialFile>(m_image.directory, m_image.url);
    if (!m_partial->open()) {
        IMAGE_ERROR << "Open temp file error." << m_partial->path() << m_partial->errorString();
        fail(writeError());
        return;
    }

    if (!m_manager)
        createNetwork();
    applyCookies();

    m_retryCount = 0;
    m_bytesThisAttempt = 0;
    m_bytesInFile = 0;
    IMAGE_TRACE << "url:" << m_image.url;
    tryDownload();
}

void ImageDownload::createNetwork()
{
    IMAGE_TRACE << "Create network manager.";
    m_manager = new QNetworkAccessManager();
    m_cookieJar = new RunCookieJar();
    m_manager->setCookieJar(m_cookieJar);
    if (m_diskCacheEnabled) {
        auto *cache = new QNetworkDiskCache(m_manager);
        cache->setCacheDirectory(Config::cacheDir());
        cache->setMaximumCacheSize(kDiskCacheSize);
        m_manager->setCache(cache);
    }
    m_timer = new QTimer();
    connect(m_timer, &QTimer::timeout, this, &ImageDownload::waitTimerUpdate);
    m_retryTimer = new QTimer();
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, &ImageDownload::tryDownload);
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
    if (m_finished || !m_manager)
        return true;
    // While the service has asked for a pause nothing is asked for; the watchdog only runs
    // while a request is out.
    const int hold = ServiceRequest::holdMs(QUrl(m_image.url));
    if (hold > 0) {
        IMAGE_TRACE << "Waits for the service's pause, ms:" << hold;
        m_retryTimer->start(hold);
        return true;
    }

    m_requestUrl = QUrl(m_image.url);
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

    m_bytesThisAttempt = 0;
    m_requestedOffset = m_bytesInFile;
    m_expectedTotal = -1;
    m_answerChecked = false;
    m_answerUsable = false;
    m_answerIsNotice = false;
    m_attemptRejected = false;
    m_slowedDown = false;
    m_contentType.clear();
    m_lastError.clear();
    m_abortReason.clear();
    m_giveUpReason.clear();
    m_attemptSeconds = 0;
    m_bytesReceived = 0;
    m_byteSamples.assign(1, 0);

    m_reply = request.get(m_manager, kReadBufferSize);
    m_sentAt = request.sentAt();
    // Signals of a reply that has since been dropped must not reach the next one.
    const QPointer<QNetworkReply> reply = m_reply;
    connect(
        m_reply, &QNetworkReply::finished, this,
        [this, reply] {
            if (reply && reply == m_reply)
                downloadFinished();
        },
        Qt::QueuedConnection);
    connect(
        m_reply, &QNetworkReply::readyRead, this,
        [this, reply] {
            if (reply && reply == m_reply)
                downloadReadyRead();
        },
        Qt::QueuedConnection);

    m_idleSeconds = 0;
    m_timer->start(m_watchdogInterval);
    return true;
}

void ImageDownload::giveUpLater(const QString &reason)
{
    IMAGE_ERROR << reason;
    m_giveUpReason = reason;
    m_attemptRejected = true;
}

void ImageDownload::checkAnswerStart()
{
    m_answerChecked = true;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Asked to slow down: the attempt does not count, and the partial file stays as it is for
    // the request after the pause.
    if (ServiceAnswer::read(m_reply).reportSlowDown(m_sentAt, m_image.url)) {
        IMAGE_TRACE << "The service asks to slow down (status" << status
                    << "); asked again after the pause.";
        m_slowedDown = true;
        m_attemptRejected = true;
        m_reply->abort();
        return;
    }
    // An error page is never part of the image.
    if (status >= 400) {
        m_lastError =
            tr("HTTP %1 %2")
                .arg(status)
                .arg(m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
        // A resumed request the server cannot serve (416 when the file changed)
        // would fail the same way every time: the next attempt asks for it all.
        if (m_requestedOffset > 0) {
            IMAGE_ERROR << "Resumed request refused (status" << status << "), starting over.";
            restartPartialFile();
        }
        return;
    }
    if (status < 200 || status >= 300) {
        IMAGE_ERROR << "Unexpected status" << status;
        m_lastError = tr("Unexpected HTTP status %1").arg(status);
        m_attemptRejected = true;
        return;
    }

    // Asked for as it is; encoded bytes would be neither the image nor countable.
    const QByteArray encoding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity") {
        giveUpLater(tr("The server sent the image encoded (Content-Encoding: %1) although it "
                       "was asked for it unencoded")
                        .arg(QString::fromLatin1(encoding.left(40))));
        return;
    }

    const QByteArray contentType = m_reply->rawHeader("Content-type");
    m_contentType = contentType;
    if (!isImageType(contentType)) {
        // A page reached through a redirect is a sign-in, a portal or a block page, never
        // the service's word on this image.
        if (m_reply->url() != m_requestUrl) {
            IMAGE_ERROR << "Response type:" << contentType << "after a redirect to"
                        << m_reply->url().toString();
            m_lastError = tr("Redirected to %1, which is not an image (%2)")
                              .arg(m_reply->url().toString(), QString::fromLatin1(contentType));
            m_attemptRejected = true;
            return;
        }
        // The server's notice about the image; only this answer's body belongs in it.
        m_answerIsNotice = true;
        m_answerUsable = m_bytesInFile == 0 || restartPartialFile();
        m_attemptRejected = !m_answerUsable;
        return;
    }

    const qint64 length = contentLength(m_reply);
    qint64 announced = length;
    if (status == 206) {
        const ContentRange range = parseContentRange(m_reply->rawHeader("Content-Range"));
        if (!range.valid || range.first != m_requestedOffset) {
            IMAGE_ERROR << "Content-Range:" << m_reply->rawHeader("Content-Range")
                        << "does not continue at" << m_requestedOffset << ", starting over.";
            m_lastError = tr("The server resumed the image at another place");
            restartPartialFile();
            m_attemptRejected = true;
            m_reply->abort();
            return;
        }
        m_expectedTotal = range.total;
        announced = range.total >= 0 ? range.total : length < 0 ? -1 : m_requestedOffset + length;
    } else if (m_requestedOffset > 0) {
        // The whole file again: appending it would corrupt the image.
        IMAGE_TRACE << "Range not honoured (status" << status << "), starting over.";
        if (!restartPartialFile()) {
            m_attemptRejected = true;
            return;
        }
    }

    const qint64 limit = Config::instance()->maxImageBytes();
    if (announced > limit) {
        giveUpLater(tr("The image is too large: %1 bytes announced, the limit is %2 MiB "
                       "(MAX_IMAGE_MB)")
                        .arg(announced)
                        .arg(mebibytes(limit)));
        return;
    }
    m_answerUsable = true;
}

void ImageDownload::takeAnswerData()
{
    if (!m_reply->isOpen())
        return; // aborted: nothing more to read
    const QByteArray data = m_reply->readAll();
    m_bytesReceived += data.size();
    if (!m_answerUsable || m_attemptRejected || data.isEmpty())
        return;
    const qint64 limit = m_answerIsNotice ? kMaxNoticeBytes : Config::instance()->maxImageBytes();
    if (m_bytesInFile + data.size() > limit) {
        giveUpLater(
            m_answerIsNotice
                ? tr("The server's page in place of the image is larger than %1 bytes").arg(limit)
                : tr("The image is too large: more than the limit of %1 MiB "
                     "(MAX_IMAGE_MB) arrived")
                      .arg(mebibytes(limit)));
        return;
    }
    if (!m_partial->write(data.constData(), data.size())) {
        IMAGE_ERROR << "Write temp file error:" << m_partial->errorString();
        m_lastError = writeError();
        // Part of the data may be on disk: the file no longer matches the count.
        restartPartialFile();
        m_attemptRejected = true;
        m_reply->abort();
        return;
    }
    m_bytesThisAttempt += data.size();
    m_bytesInFile += data.size();
}

void ImageDownload::downloadReadyRead()
{
    if (m_finished) {
        if (m_timer)
            m_timer->stop();
        IMAGE_ERROR << "Already cancelled.";
        return;
    }
    m_idleSeconds = 0;
    if (!m_partial || !m_reply)
        return;
    if (!m_answerChecked)
        checkAnswerStart();
    takeAnswerData();
    if (!m_giveUpReason.isEmpty())
        giveUp();
}

void ImageDownload::waitTimerUpdate()
{
    checkTimeout();
}

bool ImageDownload::checkTimeout()
{
    ++m_idleSeconds;
    ++m_attemptSeconds;
    const Config *config = Config::instance();
    const int wait = config->waitTime();
    m_byteSamples.push_back(m_bytesReceived);
    while (int(m_byteSamples.size()) > wait + 1)
        m_byteSamples.pop_front();

    // Silence first, as before; then a trickle that never stops (curl's speed limit and
    // time); then the cap on any attempt.
    QString reason;
    if (m_idleSeconds > wait) {
        reason = tr("No data for %1 s").arg(wait);
    } else if (config->minSpeed() > 0 && m_attemptSeconds > wait &&
               int(m_byteSamples.size()) == wait + 1) {
        const qint64 received = m_byteSamples.back() - m_byteSamples.front();
        if (received < qint64(config->minSpeed()) * wait)
            reason =
                tr("Slower than %1 bytes/s for %2 s (MIN_SPEED)").arg(config->minSpeed()).arg(wait);
    }
    if (reason.isEmpty() && m_attemptSeconds > config->maxAttemptSeconds())
        reason = tr("The attempt took longer than %1 s (MAX_ATTEMPT_TIME)")
                     .arg(config->maxAttemptSeconds());
    if (reason.isEmpty())
        return false;

    if (m_timer && m_timer->isActive())
        m_timer->stop();
    m_abortReason = reason;
    if (m_reply)
        m_reply->abort();

    IMAGE_ERROR << reason;
    if (m_retryCount >= config->retryTimes()) {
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
    if (!m_reply) {
        IMAGE_ERROR << "Empty reply";
        return;
    }
    if (m_finished) {
        IMAGE_TRACE << "Already cancelled.";
        dropReply();
        return;
    }

    bool success = false;
    if (m_partial) {
        if (!m_answerChecked)
            checkAnswerStart();
        takeAnswerData();
    }
    if (!m_giveUpReason.isEmpty()) {
        giveUp();
        return;
    }
    if (m_slowedDown) {
        dropReply();
        tryDownload();
        return;
    }

    if (m_reply->error() != QNetworkReply::NoError) {
        IMAGE_ERROR << m_reply->errorString();
        if (!m_abortReason.isEmpty())
            m_lastError = m_abortReason;
        else if (m_lastError.isEmpty())
            m_lastError = m_reply->errorString();
    } else if (!m_partial || m_attemptRejected) {
        // Already logged where it was found.
    } else if (m_answerIsNotice) {
        IMAGE_ERROR << "Response type:" << m_reply->rawHeader("Content-type");
        success = completeRemovedRecord();
    } else {
        const qint64 length = contentLength(m_reply);
        const bool lengthMatches = m_answerUsable && length > 0 && length == m_bytesThisAttempt &&
                                   (m_expectedTotal < 0 || m_expectedTotal == m_bytesInFile);
        if (lengthMatches) {
            success = completeImage();
        } else {
            IMAGE_ERROR << "http response:" << m_reply->rawHeader("Content-Length")
                        << "temp save:" << m_bytesThisAttempt << "total save:" << m_bytesInFile
                        << "status:"
                        << m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            m_lastError = length > 0 ? tr("The answer ended after %1 of %2 bytes")
                                           .arg(m_bytesThisAttempt)
                                           .arg(length)
                                     : tr("The server did not say how large the image is "
                                          "(no Content-Length)");
        }
    }

    dropReply();
    if (success)
        emitFinished(true);
    else
        attemptFailed();
}

void ImageDownload::attemptFailed()
{
    const int taken = m_retryCount++;
    if (taken <= Config::instance()->retryTimes()) {
        IMAGE_ERROR << "Image error. Retry.";
        m_retryTimer->start(m_retryDelay);
        return;
    }
    IMAGE_ERROR << "Max retry times. Failed.";
    fail(m_lastError);
}

void ImageDownload::giveUp()
{
    dropReply();
    fail(m_giveUpReason);
}

void ImageDownload::fail(const QString &reason)
{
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
    m_result = result;
    m_finished = true;
    IMAGE_TRACE << "emit finished:" << result;
    emit finished(m_threadIndex, result);
}

void ImageDownload::slotAbort()
{
    if (m_abortSerial != m_imageSerial)
        return; // meant for an image that has ended since
    if (m_timer)
        m_timer->stop();
    if (m_retryTimer)
        m_retryTimer->stop();
    if (m_reply)
        m_reply->abort();
    discardPartialFile();
    IMAGE_TRACE << "abort";
}

void ImageDownload::slotThreadFinished()
{
    if (m_timer)
        m_timer->stop();
    if (m_retryTimer)
        m_retryTimer->stop();
    dropReply();
    discardPartialFile();
}

void ImageDownload::dropReply()
{
    if (!m_reply)
        return;
    m_reply->disconnect(this);
    if (m_reply->isRunning())
        m_reply->abort();
    m_reply->deleteLater();
    m_reply = nullptr;
}

bool ImageDownload::restartPartialFile()
{
    m_bytesInFile = 0;
    m_bytesThisAttempt = 0;
    if (!m_partial)
        return false;
    if (m_partial->restart())
        return true;
    IMAGE_ERROR << "Cannot restart temp file:" << m_partial->errorString();
    m_lastError = writeError();
    return false;
}

void ImageDownload::discardPartialFile()
{
    m_partial.reset();
}

bool ImageDownload::placeImage(const QString &extension)
{
    const Config *config = Config::instance();
    ImagePlacement placement(m_image, config->namePrefix(), config->nameType());
    if (!placement.placeImage(*m_partial, extension)) {
        IMAGE_ERROR << "Cannot move the image into place:" << placement.errorString();
        m_lastError = placement.errorString();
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
    const Config *config = Config::instance();
    ImagePlacement placement(m_image, config->namePrefix(), config->nameType());
    if (!placement.placeNotice(*m_partial)) {
        IMAGE_ERROR << "Cannot move the notice into place:" << placement.errorString();
        m_lastError = placement.errorString();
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
    m_lastError = m_partial->writeFailed() ? writeError() : m_partial->errorString();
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
        m_contentType, m_partial->leadingBytes(ImageFileType::kLeadingBytes), m_image.url);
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
