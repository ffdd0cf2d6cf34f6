#pragma once

#include <QString>
#include <QtGlobal>

// Whether an image file's own structure says it has all its bytes: a JPEG walked segment by
// segment to its end-of-image marker after scan data (the end marker of an embedded thumbnail
// lies inside a segment and is skipped with it), a PNG up to its IEND chunk, a GIF block by block
// up to its trailer, a WebP and a BMP as long as their headers say. Bytes after the end (a motion
// photo's video) are allowed. Formats it does not know cannot be told.
class ImageEnding final
{
public:
    enum class Verdict { Whole, CutShort, Unknown };

    static Verdict check(const uchar *data, qint64 size);
    // The file at path, read a window at a time; CutShort when it cannot be opened.
    static Verdict checkFile(const QString &path);
};
