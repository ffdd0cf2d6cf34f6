#pragma once

#include <QByteArray>
#include <QImage>

#include "SiteModel.h"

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

    static QSize largeSize(const DemoImage &image);
    static QByteArray largeFile(const DemoImage &image);
    static QByteArray smallFile(const DemoImage &image);
    static QByteArray coverFile(const QString &key, int width, int height);
    static QByteArray avatarFile(const QString &userId);
    static QByteArray contentType(ImageFormat format);
};
