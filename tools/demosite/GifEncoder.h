#pragma once

#include <QByteArray>

class QImage;

// Qt reads GIF but cannot write it; this writes a plain 256-colour GIF89a with
// a fixed palette. The LZW stream resets its table often enough that every code
// stays nine bits wide, which any decoder accepts and which needs no dictionary.
class GifEncoder final
{
public:
    static QByteArray encode(const QImage &image);
    // A comment extension whose whole size is exactly `bytes` (at least 5), its
    // text taken from `filler`, which must be at least that long.
    static QByteArray commentBlock(const QByteArray &filler, qint64 bytes);
};
