#include "ImageFileType.h"

#include <QFileInfo>
#include <QUrl>

namespace {

QString urlSuffix(const QString &url)
{
    return QFileInfo(ImageFileType::urlPath(url)).suffix();
}

ImageFileType::Kind kindOfSuffix(const QString &suffix)
{
    const QString lower = suffix.toLower();
    if (lower == QLatin1String("jpg") || lower == QLatin1String("jpeg") ||
        lower == QLatin1String("jpe") || lower == QLatin1String("jfif"))
        return ImageFileType::Jpeg;
    if (lower == QLatin1String("png"))
        return ImageFileType::Png;
    if (lower == QLatin1String("gif"))
        return ImageFileType::Gif;
    if (lower == QLatin1String("webp"))
        return ImageFileType::WebP;
    if (lower == QLatin1String("bmp"))
        return ImageFileType::Bmp;
    return ImageFileType::Unknown;
}

QString standardSuffix(ImageFileType::Kind kind)
{
    switch (kind) {
    case ImageFileType::Png:
        return QStringLiteral("png");
    case ImageFileType::Gif:
        return QStringLiteral("gif");
    case ImageFileType::WebP:
        return QStringLiteral("webp");
    case ImageFileType::Bmp:
        return QStringLiteral("bmp");
    case ImageFileType::Jpeg:
    case ImageFileType::Unknown:
        break;
    }
    return QStringLiteral("jpg");
}

quint32 littleEndian32(const QByteArray &bytes, int at)
{
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

} // namespace

ImageFileType::Kind ImageFileType::fromLeadingBytes(const QByteArray &bytes)
{
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return Jpeg;
    if (bytes.startsWith("\x89PNG\r\n\x1A\n"))
        return Png;
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return Gif;
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return WebP;
    // "BM" alone starts plenty of text; the size of the header that follows is one of the
    // few that bitmap files have.
    if (bytes.size() >= 18 && bytes.startsWith("BM")) {
        const quint32 header = littleEndian32(bytes, 14);
        if (header == 12 || header == 16 || header == 40 || header == 52 || header == 56 ||
            header == 64 || header == 108 || header == 124)
            return Bmp;
    }
    return Unknown;
}

ImageFileType::Kind ImageFileType::fromContentType(const QByteArray &contentType)
{
    const QByteArray type = contentType.split(';').first().trimmed().toLower();
    if (type == "image/jpeg" || type == "image/jpg" || type == "image/pjpeg")
        return Jpeg;
    if (type == "image/png" || type == "image/x-png")
        return Png;
    if (type == "image/gif")
        return Gif;
    if (type == "image/webp")
        return WebP;
    if (type == "image/bmp" || type == "image/x-bmp" || type == "image/x-ms-bmp")
        return Bmp;
    return Unknown;
}

QString ImageFileType::urlPath(const QString &url)
{
    // An image's name, extension and notice all ask for the path of the same address in turn.
    thread_local QString lastUrl;
    thread_local QString lastPath;
    if (url != lastUrl || url.isNull() != lastUrl.isNull()) {
        lastPath = QUrl::fromUserInput(url).path();
        lastUrl = url;
    }
    return lastPath;
}

ImageFileType::Kind ImageFileType::fromUrl(const QString &url)
{
    return kindOfSuffix(urlSuffix(url));
}

QString ImageFileType::extension(const QByteArray &contentType, const QByteArray &leadingBytes,
                                 const QString &url)
{
    Kind kind = fromLeadingBytes(leadingBytes);
    if (kind == Unknown)
        kind = fromContentType(contentType);
    if (kind == Unknown)
        kind = fromUrl(url);
    const QString suffix = urlSuffix(url);
    if (kind != Unknown && kindOfSuffix(suffix) == kind)
        return QLatin1Char('.') + suffix;
    return QLatin1Char('.') + standardSuffix(kind);
}

QString ImageFileType::extensionForUrl(const QString &url)
{
    return extension(QByteArray(), QByteArray(), url);
}
