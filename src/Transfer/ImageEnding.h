#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Whether an image's own structure says it has all its bytes: a JPEG walked segment by segment
// to its end-of-image marker after scan data (the end marker of an embedded thumbnail lies inside
// a segment and is skipped with it), a PNG up to its IEND chunk, a GIF block by block up to its
// trailer, a WebP and a BMP as long as their headers say. Bytes after the end (a motion photo's
// video) are allowed. Formats it does not know cannot be told. The bytes are walked as they come,
// piece by piece, so that a download never reads its file a second time.
class ImageEnding final
{
public:
    enum class Verdict { Whole, CutShort, Unknown };

    void add(const char *data, qint64 size);
    Verdict verdict() const;
    qint64 size() const { return m_total; }
    void reset() { *this = ImageEnding(); }

    static Verdict check(const uchar *data, qint64 size);

private:
    enum class Format { Undecided, Jpeg, Png, Gif, WebP, Bmp, Other };
    enum class Step {
        Skip,
        Collect,
        JpegMarker,
        JpegCode,
        JpegScan,
        JpegScanFF,
        GifBlock,
        GifSubBlock,
        Count,
        Whole,
        Broken,
    };
    // What collected bytes are for.
    enum class Field {
        None,
        JpegLength,
        PngChunk,
        GifScreen,
        GifDescriptor,
        GifLabel,
        WebPHead,
        BmpHead
    };

    void decide();
    void feed(const uchar *data, qint64 size);
    void collect(Field field, int bytes);
    void skip(qint64 bytes, Step after);
    void collected();
    void jpegCode(uchar code);

    Format m_format = Format::Undecided;
    QByteArray m_head;
    qint64 m_total = 0;

    Step m_step = Step::Skip;
    Step m_after = Step::Skip;
    qint64 m_skip = 0;
    Field m_field = Field::None;
    int m_need = 0;
    uchar m_buffer[16] = {};
    int m_have = 0;

    uchar m_marker = 0;
    bool m_scanned = false;
    qint64 m_stated = -1;
};
