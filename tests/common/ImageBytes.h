#pragma once

#include <QByteArray>
#include <QtEndian>

namespace testing {

// Small images of each format the engine walks, whole, with a body of the caller's bytes:
// enough structure for the completeness check, nothing a decoder would need.
namespace imagebytes {

inline QByteArray be32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

inline QByteArray le32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// A JFIF header, one scan of scan (0xFF bytes in it are stuffed) and the end marker; an EXIF
// segment with a thumbnail of its own comes first when withThumbnail.
inline QByteArray jpeg(const QByteArray &scan, bool withThumbnail = false)
{
    QByteArray out("\xFF\xD8", 2);
    out += QByteArray("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
    if (withThumbnail) {
        const QByteArray thumbnail =
            QByteArray("\xFF\xD8\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00tiny\xFF\xD9", 20);
        const QByteArray exif = QByteArray("Exif\0\0", 6) + thumbnail;
        const int length = exif.size() + 2;
        out += QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + exif;
    }
    out += QByteArray("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    QByteArray stuffed = scan;
    stuffed.replace(QByteArray("\xFF", 1), QByteArray("\xFF\x00", 2));
    out += stuffed;
    out += QByteArray("\xFF\xD9", 2);
    return out;
}

inline QByteArray pngChunk(const char *type, const QByteArray &data)
{
    return be32(quint32(data.size())) + QByteArray(type, 4) + data + be32(0);
}

inline QByteArray png(const QByteArray &data)
{
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", QByteArray(13, '\1')) +
           pngChunk("IDAT", data) + pngChunk("IEND", QByteArray());
}

// One image of data in sub-blocks of up to 255 bytes, then the trailer.
inline QByteArray gif(const QByteArray &data)
{
    QByteArray out("GIF89a\x01\x00\x01\x00\x00\x00\x00", 13);
    out += QByteArray("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
    out += char(8);
    for (int at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        out += char(block.size()) + block;
    }
    out += QByteArray("\x00\x3B", 2);
    return out;
}

inline QByteArray webp(const QByteArray &data)
{
    const QByteArray body = QByteArray("WEBPVP8 ", 8) + le32(quint32(data.size())) + data;
    return QByteArray("RIFF", 4) + le32(quint32(body.size())) + body;
}

} // namespace imagebytes
} // namespace testing
