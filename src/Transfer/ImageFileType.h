#pragma once

#include <QByteArray>
#include <QString>

// What a received image is, read from its leading bytes and its Content-Type, and the
// extension its file gets. The server's URL only picks among the spellings of the type the
// file really has: a source ending ".exe", ".desktop" or ".html" never names a file so.
class ImageFileType final
{
public:
    enum Kind { Unknown, Jpeg, Png, Gif, WebP, Bmp };

    // Bytes of the file's start that fromLeadingBytes() looks at.
    static constexpr int kLeadingBytes = 32;

    static Kind fromLeadingBytes(const QByteArray &bytes);
    // Only the types above; parameters and letter case are ignored.
    static Kind fromContentType(const QByteArray &contentType);
    // The suffix of the URL's path, when it names one of the types above.
    static Kind fromUrl(const QString &url);

    // ".jpg", ".png", ".gif", ".webp" or ".bmp": the leading bytes decide, then the
    // Content-Type, then the URL; an image of none of these types is saved as ".jpg". When the
    // URL spells the same type otherwise (".jpeg", ".JPG"), its spelling is kept, so that names
    // stay the ones earlier runs gave.
    static QString extension(const QByteArray &contentType, const QByteArray &leadingBytes,
                             const QString &url);
    // The extension before any byte has arrived: from the URL, ".jpg" when it says nothing.
    static QString extensionForUrl(const QString &url);
    // The path of an image's address, as the user would have typed it.
    static QString urlPath(const QString &url);

private:
    ImageFileType() = delete;
};
