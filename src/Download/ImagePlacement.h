#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include "Common/Records.h"

class PartialFile;

// Names a received image, or the server's notice in its place, in the album folder and
// moves the partial file there. The name comes from the caption or the URL's base name
// (with the number prefix when asked) and the extension of what the file is; named by
// caption without prefix, images of one caption get "(2)", "(3)" ... A name an image had
// before is its own again: the file tagged with its source (or, untagged, holding the very
// same bytes) is replaced, and its notice goes when the image comes.
class ImagePlacement final
{
    Q_DECLARE_TR_FUNCTIONS(ImagePlacement)

public:
    // A file name, extension and counter included, never exceeds this many bytes.
    static constexpr int kMaxNameBytes = 255;

    ImagePlacement(const RemoteImage &image, bool namePrefix, int nameType);

    // partial must be sealed. False with errorString() when it cannot be moved.
    bool placeImage(PartialFile &partial, const QString &extension);
    bool placeNotice(PartialFile &partial);
    QString savedFileName() const { return m_savedFileName; }
    QString errorString() const { return m_error; }
    // Notices of this image that placeImage() removed.
    QStringList removedNotices() const { return m_removedNotices; }

    // The cleaned name with its number prefix; never empty, never a path.
    static QString nameHead(const RemoteImage &image, bool namePrefix, int nameType);
    // The n-th name of a head: "head.ext", then "head(2).ext", "head(3).ext" ...
    static QString numberedName(const QString &head, int n, const QString &extension);
    // The record kept in place of an image the server says is gone: the image's name
    // followed by "(服务器端已删除).txt".
    static QString noticeName(const QString &imageFileName);
    // The image's name in a notice's name keeps the URL's own suffix, as it always did.
    static QString noticeExtension(const QString &url);
    static bool numbersDuplicates(bool namePrefix, int nameType)
    {
        return nameType == 1 && !namePrefix;
    }
    static QString urlPath(const QString &url);

private:
    RemoteImage m_image;
    QString m_head;
    bool m_numbered;
    QString m_savedFileName;
    QString m_error;
    QStringList m_removedNotices;
};
