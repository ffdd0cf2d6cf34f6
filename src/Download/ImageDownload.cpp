#include "ImageDownload.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <limits>

#include "Common/Config.h"
#include "Common/FileNames.h"
#include "Database/ImageDB.h"
#include "Logger/Logger.h"

#include <fcntl.h>
#include <unistd.h>

#define IMAGE_TRACE LOG_TRACE.noquote() << logTag()
#define IMAGE_ERROR LOG_ERROR.noquote() << logTag()

namespace {

// Longer than any real image type; a URL with a "suffix" beyond this would eat
// into the room of the name itself.
constexpr int kMaxSuffixBytes = 32;

const QString &removedMarker()
{
    static const QString marker = QStringLiteral("(服务器端已删除).txt");
    return marker;
}

QString withoutForbiddenCharacters(QString name)
{
    static const QRegularExpression forbidden(QStringLiteral("[\\/\\?\\:\\*\\\"\\|><]"));
    return name.remove(forbidden);
}

QString urlPath(const QString &url)
{
    return QUrl::fromUserInput(url).path();
}

// Cuts head so that head + tail fits in one file-name component.
QString fitName(const QString &head, const QString &tail)
{
    const int room = ImageDownload::kMaxNameBytes - QFile::encodeName(tail).size();
    return safeFileName(head, QStringLiteral("_"), room) + tail;
}

QString extensionOf(const QString &url)
{
    const QString suffix = withoutForbiddenCharacters(QFileInfo(urlPath(url)).suffix());
    return QLatin1Char('.') + safeFileName(suffix, QString(), kMaxSuffixBytes);
}

// The cleaned name with its number prefix; never empty, never a path.
QString nameHead(const RemoteImage &image, bool namePrefix, int nameType)
{
    const QString raw = nameType == 1 ? image.abstract : QFileInfo(urlPath(image.url)).baseName();
    const QString name = safeFileName(withoutForbiddenCharacters(raw), ImageDownload::tr("未命名"),
                                      std::numeric_limits<int>::max());
    if (!namePrefix)
        return name;
    return QString::number(image.index_in_album) + QStringLiteral(". ") + name;
}

bool numbersDuplicates(bool namePrefix, int nameType)
{
    return nameType == 1 && !namePrefix;
}

// Partial files in flight in this process. Two workers never share one, so a
// duplicate of an image that is still being fetched cannot wipe the other's bytes.
QMutex g_partialLock;
QSet<QString> g_partialInUse;

bool claimPartial(const QString &path)
{
    QMutexLocker locker(&g_partialLock);
    if (g_partialInUse.contains(path))
        return false;
    g_partialInUse.insert(path);
    return true;
}

void releasePartial(const QString &path)
{
    QMutexLocker locker(&g_partialLock);
    g_partialInUse.remove(path);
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

enum class Move { Done, NameTaken, Failed };

// Qt's rename looks before it leaps and falls back to copying over the target,
// which can overwrite the file another worker has just put under that name.
Move moveFile(const QString &from, const QString &to, bool replace, QString *error)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (replace) {
        if (::rename(source.constData(), target.constData()) == 0)
            return Move::Done;
        *error = qt_error_string(errno);
        return Move::Failed;
    }
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) ==
        0)
        return Move::Done;
    if (errno == EEXIST)
        return Move::NameTaken;
    if (errno != EINVAL && errno != ENOSYS) {
        *error = qt_error_string(errno);
        return Move::Failed;
    }
#endif
    // File systems without it: a new hard link never replaces either.
    if (::link(source.constData(), target.constData()) == 0) {
        ::unlink(source.constData());
        return Move::Done;
    }
    if (errno == EEXIST)
        return Move::NameTaken;
    // Nor hard links (FAT and the like): look first, the best there is.
    if (QFileInfo::exists(to))
        return Move::NameTaken;
    if (::rename(source.constData(), target.constData()) == 0)
        return Move::Done;
    *error = qt_error_string(errno);
    return Move::Failed;
}

bool isImageType(const QByteArray &contentType)
{
    return contentType.isEmpty() || contentType.toLower().startsWith("image");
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
    delete m_manager; // takes its replies and the disk cache along
    discardPartialFile();
}

void ImageDownload::setImage(const RemoteImage &image)
{
    m_image = image;
    m_saveFileName.clear();
    ++m_imageSerial;
    m_finished = false;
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

QString ImageDownload::baseFileName(const RemoteImage &image, bool namePrefix, int nameType)
{
    QString name = nameType == 1 ? image.abstract : QFileInfo(urlPath(image.url)).baseName();
    if (name.isEmpty())
        name = tr("未命名");
    if (namePrefix)
        name = QString::number(image.index_in_album) + QStringLiteral(". ") + name;
    return name;
}

QString ImageDownload::saveFileName(const RemoteImage &image, bool namePrefix, int nameType)
{
    const QDir dir(image.directory);
    const QString head = nameHead(image, namePrefix, nameType);
    const QString extension = extensionOf(image.url);
    QString name = fitName(head, extension);
    if (numbersDuplicates(namePrefix, nameType) && QFileInfo::exists(dir.filePath(name))) {
        for (int n = 2;; ++n) {
            name = fitName(head, QStringLiteral("(%1)").arg(n) + extension);
            if (!QFileInfo::exists(dir.filePath(name)))
                break;
        }
    }
    return dir.filePath(name);
}

QString ImageDownload::removedRecordName(const QString &saveFileName)
{
    const QFileInfo info(saveFileName);
    return info.dir().filePath(fitName(info.fileName(), removedMarker()));
}

QString ImageDownload::getBaseFileName() const
{
    const Config *config = Config::instance();
    return baseFileName(m_image, config->namePrefix(), config->nameType());
}

QString ImageDownload::getSaveFileName()
{
    const Config *config = Config::instance();
    const QString &directory = m_image.directory;
    if (directory.isEmpty()) {
        IMAGE_ERROR << "Failed to make path";
        return QString();
    }
    if (!QFileInfo(directory).isDir()) {
        IMAGE_TRACE << "Make path:" << directory;
        if (!QDir().mkpath(directory)) {
            IMAGE_ERROR << "Failed to make path";
            return QString();
        }
    }
    return saveFileName(m_image, config->namePrefix(), config->nameType());
}

void ImageDownload::startDownload()
{
    // Stopped before its thread got going.
    if (m_finished)
        return;
    m_result = true;
    // Whatever a stopped image left behind goes first.
    dropReply();
    discardPartialFile();

    const QString saveName = getSaveFileName();
    if (saveName.isEmpty()) {
        IMAGE_ERROR << "File name empty.";
        emitFinished(false);
        return;
    }
    m_saveFileName = saveName;

    if (!openPartialFile()) {
        IMAGE_ERROR << "Open temp file error.";
        emitFinished(false);
        return;
    }

    if (!m_manager)
        createNetwork();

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

bool ImageDownload::tryDownload()
{
    if (m_finished || !m_manager)
        return true;

    QNetworkRequest request(QUrl(m_image.url));
    // Image hosts move files behind redirects; a redirect answer itself is never
    // the image, nor the site's notice that it was removed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QByteArray range;
    if (m_bytesInFile > 0) {
        range = "bytes=" + QByteArray::number(m_bytesInFile) + '-';
        request.setRawHeader("RANGE", range);
    }
    IMAGE_TRACE << "Retry times:" << m_retryCount << "Range:" << range;

    m_bytesThisAttempt = 0;
    m_requestedOffset = m_bytesInFile;
    m_expectedTotal = -1;
    m_answerChecked = false;
    m_answerUsable = false;
    m_answerIsNotice = false;
    m_attemptRejected = false;

    m_reply = m_manager->get(request);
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

void ImageDownload::checkAnswerStart()
{
    m_answerChecked = true;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An error page is never part of the image.
    if (status >= 400) {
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
        m_attemptRejected = true;
        return;
    }

    const QByteArray contentType = m_reply->rawHeader("Content-type");
    if (!isImageType(contentType)) {
        // The server's notice about the image; only this answer's body belongs in it.
        m_answerIsNotice = true;
        m_answerUsable = m_bytesInFile == 0 || restartPartialFile();
        m_attemptRejected = !m_answerUsable;
        return;
    }

    if (status == 206) {
        const ContentRange range = parseContentRange(m_reply->rawHeader("Content-Range"));
        if (!range.valid || range.first != m_requestedOffset) {
            IMAGE_ERROR << "Content-Range:" << m_reply->rawHeader("Content-Range")
                        << "does not continue at" << m_requestedOffset << ", starting over.";
            restartPartialFile();
            m_attemptRejected = true;
            m_reply->abort();
            return;
        }
        m_expectedTotal = range.total;
        m_answerUsable = true;
        return;
    }

    if (status >= 200 && status < 300) {
        if (m_requestedOffset > 0) {
            // The whole file again: appending it would corrupt the image.
            IMAGE_TRACE << "Range not honoured (status" << status << "), starting over.";
            if (!restartPartialFile()) {
                m_attemptRejected = true;
                return;
            }
        }
        m_answerUsable = true;
    }
}

void ImageDownload::takeAnswerData()
{
    if (!m_reply->isOpen())
        return; // aborted: nothing more to read
    const QByteArray data = m_reply->readAll();
    if (!m_answerUsable || m_attemptRejected || data.isEmpty())
        return;
    if (m_partial->write(data) != data.size()) {
        IMAGE_ERROR << "Write temp file error:" << m_partial->errorString();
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
}

void ImageDownload::waitTimerUpdate()
{
    checkTimeout();
}

bool ImageDownload::checkTimeout()
{
    ++m_idleSeconds;
    if (m_idleSeconds <= Config::instance()->waitTime())
        return false;

    if (m_timer && m_timer->isActive())
        m_timer->stop();
    if (m_reply)
        m_reply->abort();

    if (m_retryCount >= Config::instance()->retryTimes()) {
        discardPartialFile();
        m_finished = true;
        IMAGE_ERROR << "Max retry times. Timeout fail.";
        emitFinished(false);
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

    if (m_reply->error() != QNetworkReply::NoError) {
        IMAGE_ERROR << m_reply->errorString();
    } else if (!m_partial || m_attemptRejected) {
        // Already logged where it was found.
    } else if (m_answerIsNotice) {
        IMAGE_ERROR << "Response type:" << m_reply->rawHeader("Content-type");
        success = completeRemovedRecord();
    } else {
        const QByteArray lengthHeader = m_reply->rawHeader("Content-Length");
        bool numeric = false;
        const qint64 length = lengthHeader.trimmed().toLongLong(&numeric);
        const bool lengthMatches = m_answerUsable && numeric && length > 0 &&
                                   length == m_bytesThisAttempt &&
                                   (m_expectedTotal < 0 || m_expectedTotal == m_bytesInFile);
        if (lengthMatches) {
            success = completeImage();
        } else {
            IMAGE_ERROR << "http response:" << lengthHeader << "temp save:" << m_bytesThisAttempt
                        << "total save:" << m_bytesInFile << "status:"
                        << m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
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
    discardPartialFile();
    IMAGE_ERROR << "Max retry times. Failed.";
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

QString ImageDownload::partialFileName() const
{
    // One per image, hidden, short whatever the final name is.
    const QByteArray id =
        QCryptographicHash::hash(m_image.url.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return QDir(m_image.directory)
        .filePath(QLatin1Char('.') + QString::fromLatin1(id) + QStringLiteral(".part"));
}

bool ImageDownload::openPartialFile()
{
    const QString path = partialFileName();
    if (!claimPartial(path)) {
        IMAGE_ERROR << "The same image is being fetched by another worker:" << path;
        return false;
    }
    if (QFile::exists(path)) {
        IMAGE_TRACE << "Remove stale partial file:" << path;
        QFile::remove(path);
    }
    m_partial = new QFile(path);
    if (!m_partial->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        IMAGE_ERROR << m_partial->errorString() << path;
        delete m_partial;
        m_partial = nullptr;
        releasePartial(path);
        return false;
    }
    return true;
}

bool ImageDownload::restartPartialFile()
{
    m_bytesInFile = 0;
    m_bytesThisAttempt = 0;
    if (!m_partial)
        return false;
    if (m_partial->isOpen() ? m_partial->resize(0) && m_partial->seek(0)
                            : m_partial->open(QIODevice::WriteOnly | QIODevice::Truncate))
        return true;
    IMAGE_ERROR << "Cannot restart temp file:" << m_partial->errorString();
    return false;
}

bool ImageDownload::closePartialFile()
{
    const bool flushed = m_partial->flush();
    const qint64 size = m_partial->size();
    m_partial->close();
    if (!flushed || m_partial->error() != QFileDevice::NoError || size != m_bytesInFile) {
        IMAGE_ERROR << "Temp file incomplete:" << m_partial->errorString() << size << "of"
                    << m_bytesInFile << "bytes";
        return false;
    }
    return true;
}

void ImageDownload::discardPartialFile()
{
    if (!m_partial)
        return;
    const QString path = m_partial->fileName();
    m_partial->close();
    m_partial->remove();
    delete m_partial;
    m_partial = nullptr;
    releasePartial(path);
}

bool ImageDownload::moveIntoPlace(const QString &target, bool replace)
{
    const QString partialPath = m_partial->fileName();
    QString destination = target;
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString error;
        switch (moveFile(partialPath, destination, replace, &error)) {
        case Move::Done:
            releasePartial(partialPath);
            delete m_partial;
            m_partial = nullptr;
            if (destination != target)
                IMAGE_TRACE << "Saved as" << destination;
            m_saveFileName = destination;
            return true;
        case Move::NameTaken: {
            // Another image of that name got there first: take the next free number.
            const Config *config = Config::instance();
            destination = saveFileName(m_image, config->namePrefix(), config->nameType());
            break;
        }
        case Move::Failed:
            IMAGE_ERROR << "Cannot move the image into place:" << destination << error;
            return false;
        }
    }
    IMAGE_ERROR << "Cannot move the image into place:" << destination;
    return false;
}

bool ImageDownload::completeImage()
{
    const Config *config = Config::instance();
    const bool replace = !numbersDuplicates(config->namePrefix(), config->nameType());
    if (!closePartialFile() || !moveIntoPlace(m_saveFileName, replace)) {
        // The bytes are suspect now; the next attempt fetches the whole image.
        restartPartialFile();
        return false;
    }
    ImageDB::instance()->setImageSuccess(m_image);
    return true;
}

bool ImageDownload::completeRemovedRecord()
{
    if (!closePartialFile() || !moveIntoPlace(removedRecordName(m_saveFileName), true)) {
        restartPartialFile();
        return false;
    }
    ImageDB::instance()->setImageSuccess(m_image);
    return true;
}
