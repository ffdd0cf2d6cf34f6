#include "SiteModel.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

qint64 integer(const QJsonObject &object, const char *key, qint64 fallback)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isDouble() ? qint64(value.toDouble()) : fallback;
}

// The "links" key of the site or of a user; `style` is left alone when there is none.
bool linkStyleFromJson(const QJsonObject &object, std::optional<LinkStyle> &style, QString *error)
{
    if (!object.contains(QLatin1String("links")))
        return true;
    const QString name = object.value(QLatin1String("links")).toString();
    style = linkStyleFromName(name);
    if (!style)
        setError(error, QStringLiteral("unknown link style: ") + name);
    return bool(style);
}

std::optional<DemoImage> imageFromJson(const QJsonObject &object, QString *error)
{
    DemoImage image;
    image.file = object.value(QLatin1String("file")).toString();
    image.caption = object.value(QLatin1String("caption")).toString();
    const QString format = object.value(QLatin1String("format")).toString(QStringLiteral("jpeg"));
    const auto parsed = imageFormatFromName(format);
    if (!parsed) {
        setError(error, QStringLiteral("unknown image format: ") + format);
        return std::nullopt;
    }
    image.format = *parsed;
    image.width = int(integer(object, "width", 0));
    image.height = int(integer(object, "height", 0));
    image.byteSize = integer(object, "bytes", 0);
    image.fault = DemoFault::fromJson(object.value(QLatin1String("fault")).toObject());
    image.srcOverride = object.value(QLatin1String("srcOverride")).toString();
    return image;
}

QJsonObject imageToJson(const DemoImage &image)
{
    QJsonObject object;
    object.insert(QStringLiteral("file"), image.file);
    object.insert(QStringLiteral("caption"), image.caption);
    object.insert(QStringLiteral("format"), imageFormatName(image.format));
    if (image.width > 0)
        object.insert(QStringLiteral("width"), image.width);
    if (image.height > 0)
        object.insert(QStringLiteral("height"), image.height);
    if (image.byteSize > 0)
        object.insert(QStringLiteral("bytes"), double(image.byteSize));
    if (!image.fault.isNull())
        object.insert(QStringLiteral("fault"), image.fault.toJson());
    if (!image.srcOverride.isEmpty())
        object.insert(QStringLiteral("srcOverride"), image.srcOverride);
    return object;
}

std::optional<DemoAlbum> albumFromJson(const QJsonObject &object, QString *error)
{
    DemoAlbum album;
    album.id = int(integer(object, "id", 0));
    album.title = object.value(QLatin1String("title")).toString();
    const QJsonValue count = object.value(QLatin1String("count"));
    if (count.isNull())
        album.listCount = -2;
    else if (count.isDouble())
        album.listCount = qint64(count.toDouble());
    else if (count.isString())
        album.listCountText = count.toString();
    album.pageCount = integer(object, "pageCount", -1);
    album.question = object.value(QLatin1String("question")).toBool();
    album.hangScript = object.value(QLatin1String("hangScript")).toBool();
    album.repeatPages = object.value(QLatin1String("repeatPages")).toBool();
    const QJsonObject delays = object.value(QLatin1String("pageDelays")).toObject();
    for (auto it = delays.constBegin(); it != delays.constEnd(); ++it) {
        bool isPage = false;
        const int page = it.key().toInt(&isPage);
        if (isPage && page > 0 && it.value().toInt() > 0)
            album.pageDelays.insert(page, it.value().toInt());
    }
    album.imageRoot = object.value(QLatin1String("imageRoot")).toString();
    const QJsonObject cover = object.value(QLatin1String("cover")).toObject();
    album.coverWidth = int(integer(cover, "width", album.coverWidth));
    album.coverHeight = int(integer(cover, "height", album.coverHeight));
    album.coverFault = DemoFault::fromJson(cover.value(QLatin1String("fault")).toObject());
    album.coverUrl = object.value(QLatin1String("coverUrl")).toString();

    const QJsonArray images = object.value(QLatin1String("images")).toArray();
    for (const QJsonValue &value : images) {
        const auto image = imageFromJson(value.toObject(), error);
        if (!image)
            return std::nullopt;
        album.images.append(*image);
    }
    // A shorthand for long albums whose images differ only in their number.
    const QJsonObject generate = object.value(QLatin1String("generate")).toObject();
    const int generated = int(integer(generate, "count", 0));
    if (generated > 0) {
        const auto model = imageFromJson(generate, error);
        if (!model)
            return std::nullopt;
        const QString prefix = generate.value(QLatin1String("captionPrefix")).toString();
        for (int i = 1; i <= generated; ++i) {
            DemoImage image = *model;
            image.file.clear();
            image.caption = prefix + QString::number(i);
            album.images.append(image);
        }
    }
    return album;
}

QJsonObject albumToJson(const DemoAlbum &album)
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), album.id);
    object.insert(QStringLiteral("title"), album.title);
    if (!album.listCountText.isEmpty())
        object.insert(QStringLiteral("count"), album.listCountText);
    else if (album.listCount == -2)
        object.insert(QStringLiteral("count"), QJsonValue::Null);
    else if (album.listCount >= 0)
        object.insert(QStringLiteral("count"), double(album.listCount));
    if (album.pageCount >= 0)
        object.insert(QStringLiteral("pageCount"), double(album.pageCount));
    if (album.question)
        object.insert(QStringLiteral("question"), true);
    if (album.hangScript)
        object.insert(QStringLiteral("hangScript"), true);
    if (album.repeatPages)
        object.insert(QStringLiteral("repeatPages"), true);
    if (!album.pageDelays.isEmpty()) {
        QJsonObject delays;
        for (auto it = album.pageDelays.constBegin(); it != album.pageDelays.constEnd(); ++it)
            delays.insert(QString::number(it.key()), it.value());
        object.insert(QStringLiteral("pageDelays"), delays);
    }
    if (!album.imageRoot.isEmpty())
        object.insert(QStringLiteral("imageRoot"), album.imageRoot);
    QJsonObject cover{{QStringLiteral("width"), album.coverWidth},
                      {QStringLiteral("height"), album.coverHeight}};
    if (!album.coverFault.isNull())
        cover.insert(QStringLiteral("fault"), album.coverFault.toJson());
    if (!album.coverUrl.isEmpty())
        object.insert(QStringLiteral("coverUrl"), album.coverUrl);
    object.insert(QStringLiteral("cover"), cover);
    QJsonArray images;
    for (const DemoImage &image : album.images)
        images.append(imageToJson(image));
    object.insert(QStringLiteral("images"), images);
    return object;
}

} // namespace

bool DemoFault::isNull() const
{
    return delayMs <= 0 && stallAfter < 0 && closeAfter < 0 && !noContentLength && !contentType &&
           !ignoreRange && status == 0 && (dripBytes <= 0 || dripIntervalMs <= 0) &&
           retryAfter < 0 && redirect.isEmpty() && !endless && bodyBytes < 0 && !gzip &&
           gzipBomb < 0 && encoding.isEmpty() && !chunked;
}

DemoFault DemoFault::fromJson(const QJsonObject &object)
{
    DemoFault fault;
    fault.times = int(integer(object, "times", -1));
    fault.skip = int(integer(object, "skip", 0));
    fault.delayMs = int(integer(object, "delayMs", 0));
    fault.stallAfter = integer(object, "stallAfter", -1);
    fault.closeAfter = integer(object, "closeAfter", -1);
    fault.noContentLength = object.value(QLatin1String("noContentLength")).toBool();
    if (object.contains(QLatin1String("contentType")))
        fault.contentType = object.value(QLatin1String("contentType")).toString().toLatin1();
    fault.ignoreRange = object.value(QLatin1String("ignoreRange")).toBool();
    fault.status = int(integer(object, "status", 0));
    fault.dripBytes = int(integer(object, "dripBytes", 0));
    fault.dripIntervalMs = int(integer(object, "dripIntervalMs", 0));
    fault.forMs = int(integer(object, "forMs", -1));
    fault.retryAfter = int(integer(object, "retryAfter", -1));
    fault.redirect = object.value(QLatin1String("redirect")).toString();
    fault.redirectStatus = int(integer(object, "redirectStatus", 302));
    fault.endless = object.value(QLatin1String("endless")).toBool();
    fault.bodyBytes = integer(object, "bodyBytes", -1);
    fault.gzip = object.value(QLatin1String("gzip")).toBool();
    fault.gzipBomb = integer(object, "gzipBomb", -1);
    fault.encoding = object.value(QLatin1String("encoding")).toString().toLatin1();
    fault.chunked = object.value(QLatin1String("chunked")).toBool();
    return fault;
}

QJsonObject DemoFault::toJson() const
{
    QJsonObject object;
    if (times >= 0)
        object.insert(QStringLiteral("times"), times);
    if (skip > 0)
        object.insert(QStringLiteral("skip"), skip);
    if (delayMs > 0)
        object.insert(QStringLiteral("delayMs"), delayMs);
    if (stallAfter >= 0)
        object.insert(QStringLiteral("stallAfter"), double(stallAfter));
    if (closeAfter >= 0)
        object.insert(QStringLiteral("closeAfter"), double(closeAfter));
    if (noContentLength)
        object.insert(QStringLiteral("noContentLength"), true);
    if (contentType)
        object.insert(QStringLiteral("contentType"), QString::fromLatin1(*contentType));
    if (ignoreRange)
        object.insert(QStringLiteral("ignoreRange"), true);
    if (status != 0)
        object.insert(QStringLiteral("status"), status);
    if (dripBytes > 0)
        object.insert(QStringLiteral("dripBytes"), dripBytes);
    if (dripIntervalMs > 0)
        object.insert(QStringLiteral("dripIntervalMs"), dripIntervalMs);
    if (forMs >= 0)
        object.insert(QStringLiteral("forMs"), forMs);
    if (retryAfter >= 0)
        object.insert(QStringLiteral("retryAfter"), retryAfter);
    if (!redirect.isEmpty()) {
        object.insert(QStringLiteral("redirect"), redirect);
        object.insert(QStringLiteral("redirectStatus"), redirectStatus);
    }
    if (endless)
        object.insert(QStringLiteral("endless"), true);
    if (bodyBytes >= 0)
        object.insert(QStringLiteral("bodyBytes"), double(bodyBytes));
    if (gzip)
        object.insert(QStringLiteral("gzip"), true);
    if (gzipBomb >= 0)
        object.insert(QStringLiteral("gzipBomb"), double(gzipBomb));
    if (!encoding.isEmpty())
        object.insert(QStringLiteral("encoding"), QString::fromLatin1(encoding));
    if (chunked)
        object.insert(QStringLiteral("chunked"), true);
    return object;
}

bool SiteModel::normalize(QString *error)
{
    static const QRegularExpression tenDigits(QStringLiteral("^\\d{10}$"));
    QSet<QString> userIds;
    QSet<QString> files;
    for (DemoUser &user : users) {
        if (!tenDigits.match(user.id).hasMatch()) {
            setError(error, QStringLiteral("a user ID must be ten digits: ") + user.id);
            return false;
        }
        if (userIds.contains(user.id)) {
            setError(error, QStringLiteral("duplicate user ID: ") + user.id);
            return false;
        }
        userIds.insert(user.id);

        QSet<int> albumIds;
        for (int a = 0; a < user.albums.size(); ++a) {
            DemoAlbum &album = user.albums[a];
            if (album.id <= 0)
                album.id = a + 1;
            if (albumIds.contains(album.id)) {
                setError(error, QStringLiteral("duplicate album number %1 of user %2")
                                    .arg(album.id)
                                    .arg(user.id));
                return false;
            }
            albumIds.insert(album.id);
            for (int i = 0; i < album.images.size(); ++i) {
                DemoImage &image = album.images[i];
                if (image.file.isEmpty()) {
                    image.file = QStringLiteral("%1_%2_%3.").arg(user.id).arg(album.id).arg(i + 1) +
                                 imageFormatSuffix(image.format);
                }
                if (files.contains(image.file)) {
                    setError(error, QStringLiteral("duplicate image file: ") + image.file);
                    return false;
                }
                files.insert(image.file);
            }
        }
    }
    return true;
}

std::optional<SiteModel> SiteModel::fromJson(const QJsonDocument &document, QString *error)
{
    if (!document.isObject()) {
        setError(error, QStringLiteral("the site description must be a JSON object"));
        return std::nullopt;
    }
    const QJsonObject root = document.object();
    SiteModel site;
    site.signedIn = root.value(QLatin1String("signedIn")).toBool(true);
    site.signInRequired = root.value(QLatin1String("signInRequired")).toBool(false);
    std::optional<LinkStyle> siteLinks;
    if (!linkStyleFromJson(root, siteLinks, error))
        return std::nullopt;
    site.links = siteLinks.value_or(site.links);
    const QJsonArray users = root.value(QLatin1String("users")).toArray();
    for (const QJsonValue &value : users) {
        const QJsonObject object = value.toObject();
        DemoUser user;
        user.id = object.value(QLatin1String("id")).toString();
        user.nickname = object.value(QLatin1String("nickname")).toString();
        user.hangScript = object.value(QLatin1String("hangScript")).toBool();
        if (!linkStyleFromJson(object, user.links, error))
            return std::nullopt;
        const QJsonArray albums = object.value(QLatin1String("albums")).toArray();
        for (const QJsonValue &albumValue : albums) {
            const auto album = albumFromJson(albumValue.toObject(), error);
            if (!album)
                return std::nullopt;
            user.albums.append(*album);
        }
        site.users.append(user);
    }
    if (!site.normalize(error))
        return std::nullopt;
    return site;
}

QJsonDocument SiteModel::toJson() const
{
    QJsonArray userArray;
    for (const DemoUser &user : users) {
        QJsonArray albums;
        for (const DemoAlbum &album : user.albums)
            albums.append(albumToJson(album));
        QJsonObject entry{{QStringLiteral("id"), user.id},
                          {QStringLiteral("nickname"), user.nickname},
                          {QStringLiteral("albums"), albums}};
        if (user.links)
            entry.insert(QStringLiteral("links"), linkStyleName(*user.links));
        if (user.hangScript)
            entry.insert(QStringLiteral("hangScript"), true);
        userArray.append(entry);
    }
    QJsonObject root{{QStringLiteral("signedIn"), signedIn}, {QStringLiteral("users"), userArray}};
    if (links != LinkStyle::Absolute)
        root.insert(QStringLiteral("links"), linkStyleName(links));
    if (signInRequired)
        root.insert(QStringLiteral("signInRequired"), true);
    return QJsonDocument(root);
}

QString imageFormatName(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Png:
        return QStringLiteral("png");
    case ImageFormat::Gif:
        return QStringLiteral("gif");
    case ImageFormat::Jpeg:
        break;
    }
    return QStringLiteral("jpeg");
}

QString imageFormatSuffix(ImageFormat format)
{
    return format == ImageFormat::Jpeg ? QStringLiteral("jpg") : imageFormatName(format);
}

std::optional<ImageFormat> imageFormatFromName(const QString &name)
{
    const QString lower = name.toLower();
    if (lower == QLatin1String("jpeg") || lower == QLatin1String("jpg"))
        return ImageFormat::Jpeg;
    if (lower == QLatin1String("png"))
        return ImageFormat::Png;
    if (lower == QLatin1String("gif"))
        return ImageFormat::Gif;
    return std::nullopt;
}

QString linkStyleName(LinkStyle style)
{
    switch (style) {
    case LinkStyle::RootRelative:
        return QStringLiteral("root-relative");
    case LinkStyle::ProtocolRelative:
        return QStringLiteral("protocol-relative");
    case LinkStyle::PageRelative:
        return QStringLiteral("page-relative");
    case LinkStyle::Base:
        return QStringLiteral("base");
    case LinkStyle::Absolute:
        break;
    }
    return QStringLiteral("absolute");
}

std::optional<LinkStyle> linkStyleFromName(const QString &name)
{
    for (const LinkStyle style :
         {LinkStyle::Absolute, LinkStyle::RootRelative, LinkStyle::ProtocolRelative,
          LinkStyle::PageRelative, LinkStyle::Base}) {
        if (name == linkStyleName(style))
            return style;
    }
    return std::nullopt;
}
