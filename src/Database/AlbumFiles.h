#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QVector>

// What an album's folder holds, as far as the numbering of its images goes: the numbers its
// file names begin with, and the files that carry an image's tag (SourceTag). They are what
// tells the numbers used when the records are gone (cleared, deleted, a broken database set
// aside, another working folder on the same save folder).
struct AlbumFiles
{
    struct Held
    {
        // The number the image's file name begins with; 0 when none does.
        int number = 0;
        // The image itself is there, not only the notice kept in its place.
        bool image = false;
    };

    // An image file without any tag (no notice): its name, size, and the number its name
    // begins with (0 when none).
    struct Untagged
    {
        QString name;
        qint64 size = 0;
        int number = 0;
    };

    // The highest number any file name begins with, tagged or not; 0 when none.
    int highestNumber = 0;
    // By SourceTag::idOf(the image's URL).
    QHash<QByteArray, Held> byImage;
    QVector<Untagged> untagged;
    // Every name in the folder but the hidden ones: files, and whatever else holds a name.
    QSet<QString> names;

    bool isEmpty() const { return highestNumber == 0 && byImage.isEmpty() && untagged.isEmpty(); }
};
