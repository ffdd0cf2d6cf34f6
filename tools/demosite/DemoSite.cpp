#include "DemoSite.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "Gzip.h"
#include "HttpServer.h"
#include "ImageCache.h"
#include "ImageFactory.h"
#include "PatternBody.h"
#include "SitePages.h"

namespace {

// Enough for any test's look at what a client sent, bounded for long benchmark runs.
constexpr int maxRecordedRequests = 100000;

QString decodedPath(const RecordedRequest &request)
{
    QString path = QUrl::fromPercentEncoding(request.path());
    if (path.isEmpty())
        path = QStringLiteral("/");
    return path;
}

// The model's pages also answer with a trailing slash.
QString routePath(const QString &path)
{
    QString route = path;
    while (route.size() > 1 && route.endsWith(QLatin1Char('/')))
        route.chop(1);
    return route;
}

HttpReply htmlReply(const QByteArray &body, int status = 200)
{
    HttpReply reply;
    reply.status = status;
    reply.addHeader("Content-Type", "text/html; charset=utf-8");
    reply.body = body;
    return reply;
}

HttpReply errorReply(int status)
{
    if (status == 404)
        return HttpReply::notFound();
    return htmlReply("<html><body><h1>" + QByteArray::number(status) + ' ' +
                         HttpReply::reasonPhrase(status) + "</h1></body></html>",
                     status);
}

// The answer to a client told to slow down: an error page, whatever the path.
HttpReply slowDownReply(int status, int retryAfter)
{
    HttpReply reply = errorReply(status);
    if (retryAfter >= 0)
        reply.addHeader("Retry-After", QByteArray::number(retryAfter));
    return reply;
}

HttpReply redirectReply(const QString &root, const DemoFault &fault)
{
    const QUrl target = QUrl(root).resolved(QUrl(fault.redirect));
    const QByteArray location = target.toEncoded();
    HttpReply reply = htmlReply("<html><body><a href=\"" +
                                    QString::fromLatin1(location).toHtmlEscaped().toLatin1() +
                                    "\">moved</a></body></html>",
                                fault.redirectStatus);
    reply.addHeader("Location", location);
    return reply;
}

// Like a web server's compression: on when the client accepts it (or always, for a
// server that compresses whatever it is asked), and then the whole body, so that a
// range request gets the whole compressed file. encoded(name) makes the body so.
void gzipBody(HttpReply &reply, const RecordedRequest &request, const DemoFault &fault,
              const std::function<QByteArray(const QByteArray &)> &encoded)
{
    if (fault.gzipBomb >= 0) {
        const auto bomb = Gzip::bomb(fault.gzipBomb);
        reply.setStream(bomb, 0, bomb->size());
    } else if (!fault.encoding.isEmpty()) {
        reply.body = encoded(fault.encoding);
        reply.addHeader("Content-Encoding", fault.encoding);
        return;
    } else if (fault.gzip && Gzip::accepted(request.header("Accept-Encoding"))) {
        reply.body = encoded("gzip");
    } else {
        if (fault.gzip)
            reply.addHeader("Vary", "Accept-Encoding");
        return;
    }
    reply.addHeader("Content-Encoding", "gzip");
    if (fault.gzip)
        reply.addHeader("Vary", "Accept-Encoding");
}

void replaceHeader(HttpReply &reply, const QByteArray &name, const QByteArray &value)
{
    for (int i = reply.headers.size() - 1; i >= 0; --i) {
        if (reply.headers.at(i).first.compare(name, Qt::CaseInsensitive) == 0)
            reply.headers.removeAt(i);
    }
    if (!value.isEmpty())
        reply.addHeader(name, value);
}

bool isHostCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == ':' || c == '[' || c == ']';
}

// Parses "bytes=N-", "bytes=N-M" and "bytes=-N" against a file of `size` bytes.
// Returns false for anything else, which is then answered with the whole file.
bool parseRange(const QByteArray &header, qint64 size, qint64 &first, qint64 &last,
                bool &satisfiable)
{
    const QByteArray value = header.trimmed();
    if (!value.toLower().startsWith("bytes="))
        return false;
    const QByteArray ranges = value.mid(6).trimmed();
    const int dash = ranges.indexOf('-');
    if (dash < 0 || ranges.contains(','))
        return false;
    const QByteArray from = ranges.left(dash).trimmed();
    const QByteArray to = ranges.mid(dash + 1).trimmed();
    bool ok = true;
    if (from.isEmpty()) {
        const qint64 suffix = to.toLongLong(&ok);
        if (!ok || suffix <= 0)
            return false;
        first = std::max<qint64>(0, size - suffix);
        last = size - 1;
    } else {
        first = from.toLongLong(&ok);
        if (!ok || first < 0)
            return false;
        last = size - 1;
        if (!to.isEmpty()) {
            last = to.toLongLong(&ok);
            if (!ok || last < first)
                return false;
            last = std::min(last, size - 1);
        }
    }
    satisfiable = first < size;
    return true;
}

} // namespace

DemoSite::DemoSite(QObject *parent)
    : QObject(parent)
    , m_cache(std::make_unique<ImageCache>())
    , m_server(new HttpServer([this](const RecordedRequest &request) { return respond(request); }))
{
    m_thread.setObjectName(QStringLiteral("DemoSite"));
    m_server->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_server, &QObject::deleteLater);
    m_thread.start();
}

DemoSite::~DemoSite()
{
    m_thread.quit();
    m_thread.wait();
}

bool DemoSite::listen(quint16 port)
{
    bool ok = false;
    quint16 bound = 0;
    QMetaObject::invokeMethod(
        m_server,
        [this, port, &ok, &bound] {
            ok = m_server->listen(port);
            bound = m_server->port();
        },
        Qt::BlockingQueuedConnection);
    QMutexLocker lock(&m_mutex);
    if (ok)
        m_port = bound;
    return ok;
}

quint16 DemoSite::port() const
{
    QMutexLocker lock(&m_mutex);
    return m_port;
}

QString DemoSite::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(port()) + QLatin1Char('/');
}

void DemoSite::addPage(const QString &path, const QByteArray &body, const QByteArray &contentType,
                       const HeaderList &extraHeaders)
{
    QMutexLocker lock(&m_mutex);
    m_pages.insert(path, Page{body, contentType, extraHeaders});
}

void DemoSite::removePage(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    m_pages.remove(path);
}

void DemoSite::setPageDelay(const QString &path, int milliseconds)
{
    QMutexLocker lock(&m_mutex);
    auto state = m_faults.find(path);
    if (state == m_faults.end())
        state = m_faults.insert(path, newFault(DemoFault()));
    state->fault.delayMs = milliseconds;
}

void DemoSite::setSite(const SiteModel &site)
{
    SiteModel normalized = site;
    normalized.normalize();
    QMutexLocker lock(&m_mutex);
    m_site = normalized;
    m_userIndex.clear();
    m_imageIndex.clear();
    m_digests.clear();
    m_faults.clear();
    m_cache->clear();
    for (int u = 0; u < m_site.users.size(); ++u) {
        const DemoUser &user = m_site.users.at(u);
        m_userIndex.insert(user.id, u);
        for (int a = 0; a < user.albums.size(); ++a) {
            const DemoAlbum &album = user.albums.at(a);
            if (!album.coverFault.isNull()) {
                m_faults.insert(QLatin1Char('/') + SitePages::coverPath(user.id, album.id),
                                newFault(album.coverFault));
            }
            for (int i = 0; i < album.images.size(); ++i) {
                const DemoImage &image = album.images.at(i);
                m_imageIndex.insert(image.file, ImageRef{u, a, i});
                if (!image.fault.isNull())
                    m_faults.insert(QStringLiteral("/large/") + image.file, newFault(image.fault));
            }
        }
    }
}

bool DemoSite::loadSite(const QJsonDocument &document, QString *error)
{
    const auto site = SiteModel::fromJson(document, error);
    if (!site)
        return false;
    setSite(*site);
    return true;
}

bool DemoSite::loadSiteJson(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error =
                QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = path + QStringLiteral(": ") + parseError.errorString() +
                     QStringLiteral(" at offset ") + QString::number(parseError.offset);
        return false;
    }
    return loadSite(document, error);
}

void DemoSite::generateSite(const GeneratorOptions &options)
{
    setSite(SiteGenerator::generate(options));
}

void DemoSite::generateSite(int users, int albumsPerUser, int imagesPerAlbum, quint64 seed)
{
    GeneratorOptions options;
    options.users = users;
    options.albumsPerUser = albumsPerUser;
    options.imagesPerAlbum = imagesPerAlbum;
    options.seed = seed;
    generateSite(options);
}

SiteModel DemoSite::site() const
{
    QMutexLocker lock(&m_mutex);
    return m_site;
}

void DemoSite::setSignedIn(bool signedIn)
{
    QMutexLocker lock(&m_mutex);
    m_site.signedIn = signedIn;
}

void DemoSite::setSignInRequired(bool required)
{
    QMutexLocker lock(&m_mutex);
    m_site.signInRequired = required;
}

QByteArray DemoSite::signIn()
{
    const QByteArray token = QUuid::createUuid().toByteArray(QUuid::Id128);
    QMutexLocker lock(&m_mutex);
    m_sessions.insert(token);
    return token;
}

bool DemoSite::signedInFor(const RecordedRequest &request) const
{
    if (!m_site.signedIn)
        return false;
    if (!m_site.signInRequired)
        return true;
    for (const QByteArray &pair : request.header("Cookie").split(';')) {
        const int equals = pair.indexOf('=');
        if (equals > 0 && pair.left(equals).trimmed() == kSessionCookie &&
            m_sessions.contains(pair.mid(equals + 1).trimmed()))
            return true;
    }
    return false;
}

HttpReply DemoSite::signInReply(const RecordedRequest &request, const QString &path,
                                const QString &root)
{
    const SiteLinks links(root, m_site.links, path);
    if (path == QLatin1String("/logout")) {
        HttpReply reply = htmlReply(SitePages::signInPage(links, false, QString()), 302);
        reply.addHeader("Location", root.toUtf8());
        reply.addHeader("Set-Cookie", QByteArray(kSessionCookie) + "=; Max-Age=0; Path=/");
        return reply;
    }
    if (request.method != "POST")
        return htmlReply(SitePages::signInPage(links, signedInFor(request), QString()));
    QByteArray form = request.body;
    form.replace('+', ' ');
    const QUrlQuery fields(QString::fromUtf8(form));
    if (fields.queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded) !=
            QLatin1String(kAccount) ||
        fields.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded) !=
            QLatin1String(kPassword))
        return htmlReply(SitePages::signInPage(links, false, QStringLiteral("用户名或密码错误")),
                         403);
    const QByteArray token = QUuid::createUuid().toByteArray(QUuid::Id128);
    m_sessions.insert(token);
    HttpReply reply = htmlReply("<html><body><a href=\"/\">signed in</a></body></html>", 302);
    reply.addHeader("Location", root.toUtf8());
    reply.addHeader("Set-Cookie", QByteArray(kSessionCookie) + '=' + token + "; Max-Age=" +
                                      QByteArray::number(kSessionSeconds) + "; Path=/; HttpOnly");
    return reply;
}

void DemoSite::setAlbumRenderDelay(int milliseconds)
{
    QMutexLocker lock(&m_mutex);
    m_renderDelayMs = milliseconds;
}

DemoSite::FaultState DemoSite::newFault(const DemoFault &fault)
{
    FaultState state;
    state.fault = fault;
    state.since.start();
    return state;
}

void DemoSite::setFault(const QString &path, const DemoFault &fault)
{
    QMutexLocker lock(&m_mutex);
    m_faults.insert(path, newFault(fault));
}

void DemoSite::setSlowDown(int status, int retryAfterSeconds, int forMs)
{
    QMutexLocker lock(&m_mutex);
    m_slowDown.status = status;
    m_slowDown.retryAfter = retryAfterSeconds;
    m_slowDown.forMs = forMs;
    m_slowDown.since.start();
}

bool DemoSite::setRequestLog(const QString &path)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    QMutexLocker lock(&m_mutex);
    m_requestLog = std::move(file);
    return true;
}

void DemoSite::setLineProfile(qint64 bytesPerSecondPerConnection, int latencyMs)
{
    QMutexLocker lock(&m_mutex);
    m_bytesPerSecond = std::max<qint64>(0, bytesPerSecondPerConnection);
    m_latencyMs = std::max(0, latencyMs);
}

void DemoSite::setLinkStyle(LinkStyle style)
{
    QMutexLocker lock(&m_mutex);
    m_site.links = style;
}

void DemoSite::clearFault(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    m_faults.remove(path);
}

QString DemoSite::url(const QString &path) const
{
    return baseUrl() + path;
}

QString DemoSite::homeUrl() const
{
    return baseUrl();
}

QString DemoSite::profileUrl(const QString &userId) const
{
    return url(SitePages::profilePath(userId));
}

QString DemoSite::albumListUrl(const QString &userId) const
{
    return url(SitePages::albumListPath(userId));
}

QString DemoSite::albumUrl(const QString &userId, int albumId) const
{
    return url(SitePages::albumPath(userId, albumId));
}

QString DemoSite::albumPageUrl(const QString &userId, int albumId, int page) const
{
    if (page <= 1)
        return albumUrl(userId, albumId);
    return albumUrl(userId, albumId) + QStringLiteral("#!/mode/1/page/") + QString::number(page);
}

QString DemoSite::coverUrl(const QString &userId, int albumId) const
{
    return url(SitePages::coverPath(userId, albumId));
}

QString DemoSite::smallUrl(const QString &file) const
{
    return url(SitePages::smallPath(file));
}

QString DemoSite::largeUrl(const QString &file) const
{
    return url(SitePages::largePath(file));
}

QByteArray DemoSite::fileBytes(const QString &path) const
{
    FileJob job;
    {
        QMutexLocker lock(&m_mutex);
        if (!findFile(path, job))
            return QByteArray();
    }
    return m_cache->bytes(job.key, job.make);
}

QByteArray DemoSite::largeBodySha256(const QString &path, qint64 bodyBytes) const
{
    FileJob job;
    {
        QMutexLocker lock(&m_mutex);
        if (!findFile(path, job))
            return QByteArray();
    }
    const auto body = ImageFactory::largeBody(m_cache->bytes(job.key, job.make), job.format,
                                              bodyBytes, ImageFactory::seedOf(job.key));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    constexpr qint64 piece = 1 << 20;
    for (qint64 offset = 0; offset < body->size(); offset += piece)
        hash.addData(body->read(offset, piece));
    return hash.result().toHex();
}

QJsonDocument DemoSite::manifest() const
{
    SiteModel site;
    QHash<QString, Digest> digests;
    {
        QMutexLocker lock(&m_mutex);
        site = m_site;
        digests = m_digests;
    }

    std::vector<DemoImage> missing;
    for (const DemoUser &user : qAsConst(site.users)) {
        for (const DemoAlbum &album : user.albums) {
            for (const DemoImage &image : album.images) {
                if (!digests.contains(image.file))
                    missing.push_back(image);
            }
        }
    }
    std::vector<Digest> made(missing.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < missing.size(); i = next++) {
            const DemoImage &image = missing[i];
            const QByteArray bytes =
                m_cache->bytes(QStringLiteral("/large/") + image.file,
                               [&image] { return ImageFactory::largeFile(image); });
            made[i] = Digest{bytes.size(),
                             QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()};
        }
    };
    const size_t workers =
        std::min<size_t>(missing.size(), size_t(std::max(1, QThread::idealThreadCount())));
    std::vector<std::thread> threads;
    for (size_t i = 1; i < workers; ++i)
        threads.emplace_back(work);
    work();
    for (std::thread &thread : threads)
        thread.join();
    for (size_t i = 0; i < missing.size(); ++i)
        digests.insert(missing[i].file, made[i]);
    {
        QMutexLocker lock(&m_mutex);
        for (size_t i = 0; i < missing.size(); ++i)
            m_digests.insert(missing[i].file, made[i]);
    }

    const QString base = baseUrl();
    QJsonArray users;
    for (const DemoUser &user : qAsConst(site.users)) {
        QJsonArray albums;
        for (const DemoAlbum &album : user.albums) {
            QJsonArray images;
            for (const DemoImage &image : album.images) {
                const Digest &digest = digests[image.file];
                const QSize size = ImageFactory::largeSize(image);
                images.append(QJsonObject{
                    {QStringLiteral("file"), image.file},
                    {QStringLiteral("caption"), image.caption},
                    {QStringLiteral("format"), imageFormatName(image.format)},
                    {QStringLiteral("width"), size.width()},
                    {QStringLiteral("height"), size.height()},
                    {QStringLiteral("smallUrl"), QString(base + SitePages::smallPath(image.file))},
                    {QStringLiteral("largeUrl"), QString(base + SitePages::largePath(image.file))},
                    {QStringLiteral("size"), double(digest.size)},
                    {QStringLiteral("sha256"), QString::fromLatin1(digest.sha256)}});
            }
            QJsonObject entry{
                {QStringLiteral("id"), album.id},
                {QStringLiteral("title"), album.title},
                {QStringLiteral("url"), QString(base + SitePages::albumPath(user.id, album.id))},
                {QStringLiteral("coverUrl"),
                 QString(base + SitePages::coverPath(user.id, album.id))},
                {QStringLiteral("question"), album.question},
                {QStringLiteral("pageCount"), double(album.statedPageCount())},
                {QStringLiteral("imageCount"), album.images.size()},
                {QStringLiteral("images"), images}};
            if (!album.listCountText.isEmpty())
                entry.insert(QStringLiteral("count"), album.listCountText);
            else if (album.listCount == -2)
                entry.insert(QStringLiteral("count"), QJsonValue::Null);
            else
                entry.insert(QStringLiteral("count"), double(album.statedListCount()));
            albums.append(entry);
        }
        users.append(QJsonObject{
            {QStringLiteral("id"), user.id},
            {QStringLiteral("nickname"), user.nickname},
            {QStringLiteral("profileUrl"), QString(base + SitePages::profilePath(user.id))},
            {QStringLiteral("albumListUrl"), QString(base + SitePages::albumListPath(user.id))},
            {QStringLiteral("albums"), albums}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("baseUrl"), base},
                                     {QStringLiteral("homeUrl"), base},
                                     {QStringLiteral("signedIn"), site.signedIn},
                                     {QStringLiteral("users"), users}});
}

QList<RecordedRequest> DemoSite::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

QList<RecordedRequest> DemoSite::requestsFor(const QString &path) const
{
    QMutexLocker lock(&m_mutex);
    QList<RecordedRequest> result;
    for (const RecordedRequest &request : m_requests) {
        if (decodedPath(request) == path)
            result.append(request);
    }
    return result;
}

void DemoSite::clearRequests()
{
    QMutexLocker lock(&m_mutex);
    m_requests.clear();
}

const DemoUser *DemoSite::findUser(const QString &id) const
{
    const auto index = m_userIndex.constFind(id);
    return index == m_userIndex.constEnd() ? nullptr : &m_site.users.at(*index);
}

const DemoAlbum *DemoSite::findAlbum(const DemoUser &user, int albumId) const
{
    for (const DemoAlbum &album : user.albums) {
        if (album.id == albumId)
            return &album;
    }
    return nullptr;
}

bool DemoSite::findFile(const QString &path, FileJob &job) const
{
    job.key = path;
    const bool small = path.startsWith(QLatin1String("/small/"));
    if (small || path.startsWith(QLatin1String("/large/"))) {
        const auto ref = m_imageIndex.constFind(path.mid(7));
        if (ref == m_imageIndex.constEnd())
            return false;
        const DemoImage image =
            m_site.users.at(ref->user).albums.at(ref->album).images.at(ref->image);
        job.make = [image, small] {
            return small ? ImageFactory::smallFile(image) : ImageFactory::largeFile(image);
        };
        job.contentType = ImageFactory::contentType(image.format);
        job.isImage = true;
        job.format = image.format;
        return true;
    }
    const QStringList parts = path.split(QLatin1Char('/'));
    if (parts.size() == 4 && parts.at(1) == QLatin1String("cover") &&
        parts.at(3).endsWith(QLatin1String(".jpg"))) {
        const DemoUser *user = findUser(parts.at(2));
        bool ok = false;
        const int albumId = parts.at(3).chopped(4).toInt(&ok);
        const DemoAlbum *album = user && ok ? findAlbum(*user, albumId) : nullptr;
        if (!album)
            return false;
        const int width = album->coverWidth;
        const int height = album->coverHeight;
        job.make = [path, width, height] { return ImageFactory::coverFile(path, width, height); };
        job.contentType = ImageFactory::contentType(ImageFormat::Jpeg);
        job.isImage = true;
        return true;
    }
    if (parts.size() == 3 && parts.at(1) == QLatin1String("avatar") &&
        parts.at(2).endsWith(QLatin1String(".png"))) {
        const QString id = parts.at(2).chopped(4);
        if (!findUser(id))
            return false;
        job.make = [id] { return ImageFactory::avatarFile(id); };
        job.contentType = ImageFactory::contentType(ImageFormat::Png);
        job.isImage = true;
        job.format = ImageFormat::Png;
        return true;
    }
    return false;
}

HttpReply DemoSite::modelReply(const QString &path, const QString &root, bool signedIn, bool &found,
                               FileJob &job)
{
    found = true;
    if (findFile(path, job))
        return HttpReply();
    job = FileJob();
    const QString route = routePath(path);
    // Only a sign-in that the site asks for can be missing; --signed-out stays as it was.
    const bool offerSignIn = m_site.signedIn && !signedIn;
    if (route == QLatin1String("/")) {
        SiteModel visited = m_site;
        visited.signedIn = signedIn;
        return htmlReply(
            SitePages::homePage(SiteLinks(root, m_site.links, path), visited, offerSignIn));
    }
    const QStringList parts = route.mid(1).split(QLatin1Char('/'));
    if (const DemoUser *user = findUser(parts.first())) {
        const SiteLinks links(root, user->links.value_or(m_site.links), path);
        if (parts.size() == 1)
            return htmlReply(SitePages::profilePage(links, *user, signedIn));
        if (parts.at(1) == QLatin1String("albums")) {
            if (parts.size() == 2)
                return htmlReply(SitePages::albumListPage(links, *user, signedIn));
            bool ok = false;
            const int albumId = parts.at(2).toInt(&ok);
            if (parts.size() == 3 && ok) {
                if (const DemoAlbum *album = findAlbum(*user, albumId)) {
                    if (offerSignIn)
                        return htmlReply(SitePages::signedOutPage(links, album->title));
                    return htmlReply(
                        SitePages::albumPage(links, *user, *album, signedIn, m_renderDelayMs));
                }
            }
        }
    }
    found = false;
    return HttpReply::notFound();
}

// Runs on the site's thread.
HttpReply DemoSite::respond(const RecordedRequest &request)
{
    const QString path = decodedPath(request);
    // Links point back at the host the client used, so both of the program's
    // site roots may name this one server.
    QByteArray host = request.header("Host");
    if (host.isEmpty() || !std::all_of(host.cbegin(), host.cend(), isHostCharacter))
        host = "127.0.0.1:" + QByteArray::number(port());
    const QString root = QStringLiteral("http://") + QString::fromLatin1(host) + QLatin1Char('/');

    DemoFault fault;
    FileJob job;
    HttpReply reply;
    bool manifestWanted = path == QLatin1String("/manifest.json");
    SlowDown slowDown;
    qint64 bytesPerSecond = 0;
    int latencyMs = 0;
    {
        QMutexLocker lock(&m_mutex);
        if (m_requests.size() >= maxRecordedRequests)
            m_requests.removeFirst();
        m_requests.append(request);
        QElapsedTimer clock;
        clock.start();
        m_requests.last().receivedMs = clock.msecsSinceReference();
        if (m_requestLog) {
            // One write a line: a reader never sees half of one.
            m_requestLog->write(QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + ' ' +
                                request.method + ' ' + request.target + '\n');
        }
        bytesPerSecond = m_bytesPerSecond;
        latencyMs = m_latencyMs;
        if (m_slowDown.status != 0 && !manifestWanted &&
            (m_slowDown.forMs < 0 || m_slowDown.since.elapsed() < m_slowDown.forMs))
            slowDown = m_slowDown;
        const auto state = m_faults.find(path);
        if (state != m_faults.end()) {
            ++state->hits;
            const int counted = state->hits - state->fault.skip;
            if (counted > 0 && (state->fault.times < 0 || counted <= state->fault.times) &&
                (state->fault.forMs < 0 || state->since.elapsed() < state->fault.forMs))
                fault = state->fault;
        }
        const auto page = m_pages.constFind(path);
        if (slowDown.status != 0 || !fault.redirect.isEmpty()) {
            // Answered below without the page.
        } else if (page != m_pages.constEnd()) {
            reply.addHeader("Content-Type", page->contentType);
            reply.headers.append(page->extraHeaders);
            reply.body = page->body;
            manifestWanted = false;
        } else if (path == QLatin1String("/login") || path == QLatin1String("/logout")) {
            reply = signInReply(request, path, root);
        } else if (!manifestWanted) {
            bool found = false;
            reply = modelReply(path, root, signedInFor(request), found, job);
        }
    }

    if (slowDown.status != 0) {
        reply = slowDownReply(slowDown.status, slowDown.retryAfter);
        fault = DemoFault();
    } else if (!fault.redirect.isEmpty()) {
        reply = redirectReply(root, fault);
    } else {
        if (manifestWanted) {
            reply = HttpReply();
            reply.addHeader("Content-Type", "application/json");
            reply.body = manifest().toJson(QJsonDocument::Indented);
        }
        if (job.make) {
            reply = fileReply(request, job, fault);
        } else {
            if (fault.status != 0)
                reply.status = fault.status;
            if (fault.contentType)
                replaceHeader(reply, "Content-Type", *fault.contentType);
            shapePageBody(reply, request, fault);
        }
    }
    if (fault.retryAfter >= 0)
        reply.addHeader("Retry-After", QByteArray::number(fault.retryAfter));
    applyDelivery(reply, fault);
    reply.delayMs += latencyMs;
    reply.bytesPerSecond = bytesPerSecond;
    return reply;
}

void DemoSite::shapePageBody(HttpReply &reply, const RecordedRequest &request,
                             const DemoFault &fault)
{
    if (fault.endless) {
        reply.setStream(SitePages::endlessBody(reply.body), 0, -1);
    } else if (fault.bodyBytes >= 0) {
        const auto body = SitePages::largeBody(reply.body, fault.bodyBytes);
        reply.setStream(body, 0, body->size());
    } else {
        const QByteArray plain = reply.body;
        gzipBody(reply, request, fault, [&plain](const QByteArray &encoding) {
            return encoding == "deflate" ? Gzip::deflate(plain) : Gzip::compress(plain);
        });
    }
}

HttpReply DemoSite::fileReply(const RecordedRequest &request, const FileJob &job,
                              const DemoFault &fault) const
{
    if (fault.status != 0 && (fault.status < 200 || fault.status > 299))
        return errorReply(fault.status);

    const QByteArray contentType = fault.contentType ? *fault.contentType : job.contentType;
    // A content network names every file by a type that says nothing; only other types
    // send the page.
    const QByteArray lowerType = contentType.toLower();
    const bool generic =
        lowerType == "application/octet-stream" || lowerType == "binary/octet-stream";
    if (!contentType.isEmpty() && !generic && !lowerType.startsWith("image")) {
        // What the service answers in place of a removed image.
        HttpReply reply = htmlReply("<html><body><p>该图片已被删除</p></body></html>");
        replaceHeader(reply, "Content-Type", contentType);
        return reply;
    }

    const QByteArray bytes = m_cache->bytes(job.key, job.make);
    HttpReply reply;
    if (!contentType.isEmpty())
        reply.addHeader("Content-Type", contentType);
    const quint64 seed = ImageFactory::seedOf(job.key);
    if (fault.endless) {
        reply.setStream(ImageFactory::endlessBody(bytes, job.format, seed), 0, -1);
        if (fault.status != 0)
            reply.status = fault.status;
        return reply;
    }
    std::shared_ptr<const PatternBody> large;
    if (fault.bodyBytes >= 0) {
        large = ImageFactory::largeBody(bytes, job.format, fault.bodyBytes, seed);
    } else if (fault.gzipBomb >= 0 || fault.gzip || !fault.encoding.isEmpty()) {
        gzipBody(reply, request, fault, [this, &job, &bytes](const QByteArray &encoding) {
            const bool deflate = encoding == "deflate";
            return m_cache->bytes(QString::fromLatin1(deflate ? "deflate:" : "gzip:") + job.key,
                                  [&bytes, deflate] {
                                      return deflate ? Gzip::deflate(bytes) : Gzip::compress(bytes);
                                  });
        });
        if (reply.stream || !reply.body.isEmpty()) {
            if (fault.status != 0)
                reply.status = fault.status;
            return reply;
        }
    }
    const qint64 size = large ? large->size() : bytes.size();
    reply.addHeader("Accept-Ranges", "bytes");
    if (large)
        reply.setStream(large, 0, size);
    else
        reply.body = bytes;

    qint64 first = 0;
    qint64 last = 0;
    bool satisfiable = false;
    if (!fault.ignoreRange && request.hasHeader("Range") &&
        parseRange(request.header("Range"), size, first, last, satisfiable)) {
        if (!satisfiable) {
            reply.status = 416;
            reply.setStream(nullptr, 0, -1);
            reply.body.clear();
            reply.addHeader("Content-Range", "bytes */" + QByteArray::number(size));
        } else {
            reply.status = 206;
            if (large)
                reply.setStream(large, first, last - first + 1);
            else
                reply.body = bytes.mid(int(first), int(last - first + 1));
            reply.addHeader("Content-Range", "bytes " + QByteArray::number(first) + '-' +
                                                 QByteArray::number(last) + '/' +
                                                 QByteArray::number(size));
        }
    }
    if (fault.status != 0)
        reply.status = fault.status;
    return reply;
}

void DemoSite::applyDelivery(HttpReply &reply, const DemoFault &fault)
{
    reply.delayMs = fault.delayMs;
    reply.stallAfter = fault.stallAfter;
    reply.closeAfter = fault.closeAfter;
    reply.sendContentLength = !fault.noContentLength;
    reply.chunked = fault.chunked;
    reply.dripBytes = fault.dripBytes;
    reply.dripIntervalMs = fault.dripIntervalMs;
}
