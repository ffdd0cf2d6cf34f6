#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QThread>

#include <memory>

#include "HttpMessage.h"
#include "SiteGenerator.h"
#include "SiteModel.h"

class HttpServer;
class ImageCache;

// The local stand-in for the service's web site, for tests, the demo and the
// benchmarks: fixed fixture pages, plus a described site of users, albums and
// images in the markup of the service's pages. It answers on a thread of its
// own, so that it keeps serving while the thread that made it is blocked; every
// public call is thread-safe. Paths are given decoded and with their leading
// "/", e.g. "/large/1234567890_1_1.jpg".
class DemoSite final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(DemoSite)

public:
    explicit DemoSite(QObject *parent = nullptr);
    ~DemoSite() override;

    // Binds 127.0.0.1 only; 0 picks any free port.
    bool listen(quint16 port = 0);
    quint16 port() const;
    QString baseUrl() const; // "http://127.0.0.1:PORT/"

    // A fixed page, matched on the path alone (the query is ignored). Fixture
    // pages win over the pages of the site model.
    void addPage(const QString &path, const QByteArray &body,
                 const QByteArray &contentType = "text/html; charset=utf-8",
                 const HeaderList &extraHeaders = {});
    void removePage(const QString &path);
    // Any path, fixture or model, is answered only after the delay.
    void setPageDelay(const QString &path, int milliseconds);

    // The site model. Replacing it drops every fault and page delay set before and
    // installs the faults the model describes.
    void setSite(const SiteModel &site);
    bool loadSite(const QJsonDocument &document, QString *error = nullptr);
    bool loadSiteJson(const QString &path, QString *error = nullptr);
    void generateSite(const GeneratorOptions &options);
    void generateSite(int users, int albumsPerUser, int imagesPerAlbum, quint64 seed = 1);
    SiteModel site() const;
    void setSignedIn(bool signedIn);
    // With it, a visitor is signed in only with the session cookie that signing in at /login
    // (or signIn()) gives; others see the pages of a signed-out visitor, and album pages show no
    // photo. Part of the site model ("signInRequired").
    void setSignInRequired(bool required);
    // A new session, as signing in at /login makes one: the value of the cookie named
    // kSessionCookie that signs a visitor in.
    QByteArray signIn();
    // The account /login takes.
    static constexpr const char *kAccount = "demo";
    static constexpr const char *kPassword = "demo";
    static constexpr const char *kSessionCookie = "demo_session";
    // How long the session cookie lasts.
    static constexpr int kSessionSeconds = 30 * 24 * 3600;
    // Album pages draw their photos this long after loading instead of at once.
    void setAlbumRenderDelay(int milliseconds);

    // Misbehaviour for one path; it counts that path's requests (and the time for
    // `forMs`) from now on.
    void setFault(const QString &path, const DemoFault &fault);
    void clearFault(const QString &path);

    // Site-wide settings; they outlive setSite().
    // Every path but /manifest.json answers `status` (0: off) with an error page and,
    // for retryAfterSeconds >= 0, a Retry-After header; for forMs >= 0 only during
    // that many milliseconds from now.
    void setSlowDown(int status, int retryAfterSeconds = -1, int forMs = -1);
    // A home line: every answer waits latencyMs before its first byte, and the bodies
    // of each connection are paced to bytesPerSecondPerConnection (0: no limit).
    void setLineProfile(qint64 bytesPerSecondPerConnection, int latencyMs);
    // Every request from now on is also written to path as it arrives, one line each: the
    // milliseconds since the epoch, the method and the target ("1735689600123 GET /x/albums").
    // False when the file cannot be opened.
    bool setRequestLog(const QString &path);
    // How pages write addresses, for users without a style of their own (also the
    // `links` key of the site description).
    void setLinkStyle(LinkStyle style);

    QString homeUrl() const;
    QString profileUrl(const QString &userId) const;
    QString albumListUrl(const QString &userId) const;
    QString albumUrl(const QString &userId, int albumId) const;
    QString albumPageUrl(const QString &userId, int albumId, int page) const;
    QString coverUrl(const QString &userId, int albumId) const;
    QString smallUrl(const QString &file) const;
    QString largeUrl(const QString &file) const;

    // The whole file the site serves for an image path (small, large, cover or
    // avatar); empty when there is none.
    QByteArray fileBytes(const QString &path) const;
    // Every user, album and image with its URLs, and each large file's size and
    // SHA-256. Makes every large file once, on several threads.
    QJsonDocument manifest() const;
    // SHA-256 (hex) of the file that a `bodyBytes` fault of that size sends for an
    // image path, made piece by piece; empty when the path is no image.
    QByteArray largeBodySha256(const QString &path, qint64 bodyBytes) const;

    // The latest requests, every header as the client spelt it (at most 100,000 are kept).
    QList<RecordedRequest> requests() const;
    QList<RecordedRequest> requestsFor(const QString &path) const;
    void clearRequests();

private:
    struct Page
    {
        QByteArray body;
        QByteArray contentType;
        HeaderList extraHeaders;
    };
    struct FaultState
    {
        DemoFault fault;
        int hits = 0;
        QElapsedTimer since;
    };
    struct SlowDown
    {
        int status = 0;
        int retryAfter = -1;
        int forMs = -1;
        QElapsedTimer since;
    };
    struct ImageRef
    {
        int user = -1;
        int album = -1;
        int image = -1;
    };
    struct Digest
    {
        qint64 size = 0;
        QByteArray sha256;
    };
    // A file to serve, found under the lock and made outside it.
    struct FileJob
    {
        QString key;
        std::function<QByteArray()> make;
        QByteArray contentType;
        bool isImage = false;
        ImageFormat format = ImageFormat::Jpeg;
    };

    HttpReply respond(const RecordedRequest &request);
    HttpReply modelReply(const QString &path, const QString &root, bool signedIn, bool &found,
                         FileJob &job);
    // /login and /logout; with m_mutex held.
    HttpReply signInReply(const RecordedRequest &request, const QString &path, const QString &root);
    // With m_mutex held.
    bool signedInFor(const RecordedRequest &request) const;
    HttpReply fileReply(const RecordedRequest &request, const FileJob &job,
                        const DemoFault &fault) const;
    static void shapePageBody(HttpReply &reply, const RecordedRequest &request,
                              const DemoFault &fault);
    static void applyDelivery(HttpReply &reply, const DemoFault &fault);
    static FaultState newFault(const DemoFault &fault);
    bool findFile(const QString &path, FileJob &job) const; // with m_mutex held
    const DemoUser *findUser(const QString &id) const;
    const DemoAlbum *findAlbum(const DemoUser &user, int albumId) const;
    QString url(const QString &path) const;

    mutable QMutex m_mutex;
    QHash<QString, Page> m_pages;
    QHash<QString, FaultState> m_faults;
    QList<RecordedRequest> m_requests;
    SiteModel m_site;
    QHash<QString, int> m_userIndex;
    QSet<QByteArray> m_sessions;
    QHash<QString, ImageRef> m_imageIndex;
    int m_renderDelayMs = 0;
    SlowDown m_slowDown;
    qint64 m_bytesPerSecond = 0;
    int m_latencyMs = 0;
    std::unique_ptr<QFile> m_requestLog;
    mutable QHash<QString, Digest> m_digests;
    std::unique_ptr<ImageCache> m_cache;

    QThread m_thread;
    HttpServer *m_server;
    quint16 m_port = 0;
};
