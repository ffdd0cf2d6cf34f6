#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include "Common/Records.h"
#include "Database/AlbumFiles.h"

class PartialFile;

// Names a received image, or the server's notice in its place, in the album folder and
// moves the partial file there. The name comes from the caption or the URL's base name
// (with the number prefix when asked) and the extension of what the file is. Whatever the
// naming, a file is replaced only by its own image: the file tagged with the image's source
// (or, untagged, holding the very same bytes) is its own again, and its notice goes when the
// image comes; a file of another image keeps its name, and this image takes the next of
// "(2)", "(3)" ... An untagged file of the folder that holds the image's bytes under another
// name (see UntaggedFiles) is kept as the image's file.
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
    static QString urlPath(const QString &url);
    // The number a file name begins with ("12. sunset.jpg", and its notice); 0 when none.
    static int numberOf(const QString &fileName);
    // The name of a file without its number and its extension ("sunset"): what nameHead()
    // gives without the number prefix.
    static QString stemOf(const QString &fileName);
    // The numbers and tags of the files in folder (one listing, one attribute read a file).
    static AlbumFiles albumFiles(const QString &folder);

private:
    RemoteImage m_image;
    QString m_head;
    QString m_savedFileName;
    QString m_error;
    QStringList m_removedNotices;
};
