#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QVector>

#include <optional>

// How one answer of the site misbehaves on purpose. A default-constructed fault
// changes nothing.
struct DemoFault
{
    int times = -1; // only the first `times` requests misbehave; -1: every request
    int skip = 0;   // the first `skip` requests are answered as ever; `times` counts after them
    int delayMs = 0;
    qint64 stallAfter = -1; // send this many body bytes, then nothing, keeping the connection
    qint64 closeAfter = -1; // send this many body bytes, then close the connection
    bool noContentLength = false;
    std::optional<QByteArray> contentType; // empty: no Content-Type header at all
    bool ignoreRange = false;              // answer a range request with 200 and the whole file
    int status = 0;                        // 0: the normal status
    int dripBytes = 0;                     // with dripIntervalMs: a slow body
    int dripIntervalMs = 0;
    int forMs = -1;               // misbehave only this long after the fault was set; -1: for ever
    int retryAfter = -1;          // seconds for a Retry-After header; -1: none
    QString redirect = QString(); // answer with a redirect to this path or absolute URL
    int redirectStatus = 302;
    bool endless = false;  // the body never ends (chunked, or until the client closes)
    qint64 bodyBytes = -1; // a body of exactly this many bytes, made while it is sent
    bool gzip = false;     // gzip-encoded when the request accepts it
    qint64 gzipBomb = -1;  // always a gzip stream that expands to this many zero bytes
    QByteArray encoding;   // "gzip" or "deflate": always so encoded, whatever the request accepts
    bool chunked = false;  // the body goes out in chunks and ends with its last chunk

    bool isNull() const;
    static DemoFault fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

enum class ImageFormat { Jpeg, Png, Gif };

// How the site's pages write the addresses of its own pages and files.
enum class LinkStyle {
    Absolute,         // "http://127.0.0.1:PORT/large/x.jpg"
    RootRelative,     // "/large/x.jpg"
    ProtocolRelative, // "//127.0.0.1:PORT/large/x.jpg"
    PageRelative,     // "../../large/x.jpg" from "/ID/albums/N"
    Base,             // relative to the page's <base href="http://127.0.0.1:PORT/some/base/">
};

struct DemoImage
{
    QString file; // the path after "/small/" or "/large/"; empty: made from the album's place
    QString caption;
    ImageFormat format = ImageFormat::Jpeg;
    int width = 0; // 0: picked from the byte size, or a default
    int height = 0;
    qint64 byteSize = 0; // the large file is padded to about this size; 0: as encoded
    DemoFault fault;     // applies to the large file
    QString srcOverride =
        QString(); // written as the thumbnail's src as it is; empty: the site's own
};

struct DemoAlbum
{
    int id = 0; // number in the album's URL, unique within its user; 0: its place in the list
    QString title;
    // The count the album list states: -1 the real number of images, -2 no count at all.
    qint64 listCount = -1;
    QString listCountText; // replaces the whole count text when set
    qint64 pageCount = -1; // the count the album's own page states; -1: the real number
    bool question = false; // opens only after a question is answered
    int coverWidth = 180;
    int coverHeight = 180;
    DemoFault coverFault;
    QString coverUrl = QString(); // written as the cover's src as it is; empty: the site's own
    bool hangScript = false;      // the album page runs a script that never returns
    bool repeatPages = false;     // every page of the album draws the photos of page 1
    // Page number -> milliseconds: that page draws its photos only this long after it is shown
    // (loaded, or its fragment changed to it), as a slow page of the service does, so that
    // pages read side by side finish out of order.
    QMap<int, int> pageDelays;
    // Thumbnails and large links of the album's photos at this root ("http://host:port/"),
    // as a content network serves them, e.g. a second DemoSite with the same site; empty:
    // the site's own addresses. An image's srcOverride still wins for its thumbnail.
    QString imageRoot = QString();
    QVector<DemoImage> images;

    qint64 statedListCount() const { return listCount == -1 ? images.size() : listCount; }
    qint64 statedPageCount() const { return pageCount < 0 ? images.size() : pageCount; }
};

struct DemoUser
{
    QString id; // ten digits
    QString nickname;
    QVector<DemoAlbum> albums;
    std::optional<LinkStyle> links = std::nullopt; // none: the site's style
    bool hangScript = false; // the album list runs a script that never returns
};

// Everything the demo site serves beyond fixture pages.
struct SiteModel
{
    QVector<DemoUser> users;
    bool signedIn = true;
    // Pages are served signed in only to a visitor who signed in at /login (a session cookie).
    bool signInRequired = false;
    LinkStyle links = LinkStyle::Absolute;

    // Fills in album numbers and image file names left empty, so every image has
    // its own path. Returns false (and a reason) on duplicates or bad IDs.
    bool normalize(QString *error = nullptr);

    static std::optional<SiteModel> fromJson(const QJsonDocument &document,
                                             QString *error = nullptr);
    QJsonDocument toJson() const;
};

QString imageFormatName(ImageFormat format);
QString imageFormatSuffix(ImageFormat format);
std::optional<ImageFormat> imageFormatFromName(const QString &name);
QString linkStyleName(LinkStyle style);
std::optional<LinkStyle> linkStyleFromName(const QString &name);
