#pragma once

#include <QString>
#include <QVector>

#include "Database/AlbumFiles.h"

class PartialFile;

// The files of album folders that carry no image's tag (written before tags, or on a file
// system that keeps none), as each album's walk found them when it began. An image received
// with the very bytes of one of them is that file's image, wherever the file stands and
// whatever it is called: the file is kept and the image is not saved a second time. Shared by
// the album control, which offers an album's files, and the image workers, which claim them;
// safe to use from any thread.
class UntaggedFiles final
{
public:
    // The untagged files of folder from now on, replacing what was offered for it before.
    static void offer(const QString &folder, const QVector<AlbumFiles::Untagged> &files);
    // Nothing of folder is offered any more.
    static void withdraw(const QString &folder);
    // The path of an offered file of folder that still carries no tag and holds exactly the
    // bytes of partial; it is no longer offered. Empty when there is none.
    static QString claim(const QString &folder, const PartialFile &partial);

private:
    UntaggedFiles() = delete;
};
