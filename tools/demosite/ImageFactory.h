#pragma once

#include <QByteArray>
#include <QImage>

#include <memory>

#include "SiteModel.h"

class PatternBody;

// Makes the site's image files. Every file is a pure function of its
// description, so a file can be dropped from memory and made again unchanged.
class ImageFactory final
{
public:
    static quint64 seedOf(const QString &key);
    static QImage picture(int width, int height, quint64 seed);
    static QByteArray encode(const QImage &image, ImageFormat format);
    // Grows a file to exactly `targetBytes` with a comment the decoders skip;
    // a file already that large, or too close to it for a comment, stays as it is.
    static QByteArray padded(const QByteArray &file, ImageFormat format, qint64 targetBytes,
                             quint64 seed);
    // A file of exactly `totalBytes` made while it is sent: the picture padded with
    // repeated comments (the picture's first bytes when it is larger).
    static std::shared_ptr<const PatternBody> largeBody(const QByteArray &file, ImageFormat format,
                                                        qint64 totalBytes, quint64 seed);
    // The whole picture, then comments for ever.
    static std::shared_ptr<const PatternBody> endlessBody(const QByteArray &file,
                                                          ImageFormat format, quint64 seed);
    // Letters and digits that no decoder and no HTML parser gives a meaning to.
    static QByteArray filler(qint64 length, quint64 seed);

    static QSize largeSize(const DemoImage &image);
    static QByteArray largeFile(const DemoImage &image);
    static QByteArray smallFile(const DemoImage &image);
    static QByteArray coverFile(const QString &key, int width, int height);
    static QByteArray avatarFile(const QString &userId);
    static QByteArray contentType(ImageFormat format);
};
