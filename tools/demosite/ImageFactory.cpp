#include "ImageFactory.h"

#include <QBuffer>
#include <QImageWriter>

#include <algorithm>
#include <array>

#include "GifEncoder.h"
#include "PatternBody.h"

namespace {

constexpr int thumbnailSide = 120;

quint64 nextRandom(quint64 &state)
{
    // xorshift64*: fast and the same on every machine.
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 2685821657736338717ULL;
}

} // namespace

QByteArray ImageFactory::filler(qint64 length, quint64 seed)
{
    static const char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/";
    QByteArray text(int(length), Qt::Uninitialized);
    quint64 state = seed | 1;
    char *out = text.data();
    qint64 i = 0;
    while (i < length) {
        quint64 random = nextRandom(state);
        for (int k = 0; k < 10 && i < length; ++k, ++i) {
            out[i] = letters[random & 63];
            random >>= 6;
        }
    }
    return text;
}

namespace {

quint32 crc32(const char *data, qint64 length, quint32 crc = 0)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> entries{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();
    crc = ~crc;
    for (qint64 i = 0; i < length; ++i)
        crc = table[(crc ^ quint8(data[i])) & 0xff] ^ (crc >> 8);
    return ~crc;
}

void appendBe32(QByteArray &out, quint32 value)
{
    out.append(char(value >> 24));
    out.append(char(value >> 16));
    out.append(char(value >> 8));
    out.append(char(value));
}

QByteArray jpegPadding(qint64 bytes, quint64 seed)
{
    // COM segments of at most 65533 bytes of text, each with a four-byte head.
    const QByteArray text = ImageFactory::filler(bytes, seed);
    QByteArray out;
    out.reserve(int(bytes));
    qint64 left = bytes;
    qint64 taken = 0;
    while (left > 0) {
        qint64 segment = std::min<qint64>(left, 65537);
        if (left - segment > 0 && left - segment < 4)
            segment = left - 4;
        const int length = int(segment - 2);
        out.append(char(0xff));
        out.append(char(0xfe));
        out.append(char(length >> 8));
        out.append(char(length & 0xff));
        out.append(text.constData() + taken, int(segment - 4));
        taken += segment - 4;
        left -= segment;
    }
    return out;
}

QByteArray pngPadding(qint64 bytes, quint64 seed)
{
    QByteArray data("Comment");
    data.append('\0');
    data.append(ImageFactory::filler(bytes - 20, seed));
    QByteArray chunk;
    chunk.reserve(int(bytes));
    appendBe32(chunk, quint32(data.size()));
    QByteArray typed("tEXt");
    typed.append(data);
    chunk.append(typed);
    appendBe32(chunk, crc32(typed.constData(), typed.size()));
    return chunk;
}

// The smallest comment each format can carry.
qint64 minimumPadding(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Png:
        return 20;
    case ImageFormat::Gif:
        return 5;
    case ImageFormat::Jpeg:
        break;
    }
    return 4;
}

// Comments of exactly `bytes` (at least minimumPadding) that the format's decoders skip.
QByteArray padding(ImageFormat format, qint64 bytes, quint64 seed)
{
    switch (format) {
    case ImageFormat::Png:
        return pngPadding(bytes, seed);
    case ImageFormat::Gif:
        return GifEncoder::commentBlock(ImageFactory::filler(bytes, seed), bytes);
    case ImageFormat::Jpeg:
        break;
    }
    return jpegPadding(bytes, seed);
}

// Where comments go: after JPEG's start of image, before PNG's IEND chunk or
// before GIF's trailer; -1 when the file is too short to be a picture.
int paddingPoint(const QByteArray &file, ImageFormat format)
{
    switch (format) {
    case ImageFormat::Png:
        return file.size() < 12 ? -1 : file.size() - 12;
    case ImageFormat::Gif:
        return file.isEmpty() ? -1 : file.size() - 1;
    case ImageFormat::Jpeg:
        break;
    }
    return file.size() < 2 ? -1 : 2;
}

// One JPEG comment segment at most; the same size for the other formats.
constexpr qint64 segmentBytes = 65537;

} // namespace

quint64 ImageFactory::seedOf(const QString &key)
{
    // FNV-1a: qHash is seeded per process and would change the files from run to run.
    const QByteArray bytes = key.toUtf8();
    quint64 hash = 14695981039346656037ULL;
    for (const char c : bytes) {
        hash ^= quint8(c);
        hash *= 1099511628211ULL;
    }
    return hash ? hash : 1;
}

QImage ImageFactory::picture(int width, int height, quint64 seed)
{
    QImage image(std::max(1, width), std::max(1, height), QImage::Format_RGB32);
    quint64 state = seed | 1;
    const int baseRed = int(nextRandom(state) % 256);
    const int baseGreen = int(nextRandom(state) % 256);
    const int baseBlue = int(nextRandom(state) % 256);
    const int stripes = 2 + int(nextRandom(state) % 9);
    const int w = image.width();
    const int h = image.height();
    // Drawn in coordinates relative to the size, so the thumbnail looks like its
    // large picture.
    for (int y = 0; y < h; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        const int fy = y * 256 / h;
        for (int x = 0; x < w; ++x) {
            const int fx = x * 256 / w;
            const bool stripe = ((fx + fy) * stripes / 256) % 2 == 0;
            line[x] = qRgb((baseRed + fx) % 256, (baseGreen + fy) % 256,
                           stripe ? baseBlue : 255 - baseBlue);
        }
    }
    return image;
}

QByteArray ImageFactory::encode(const QImage &image, ImageFormat format)
{
    if (format == ImageFormat::Gif)
        return GifEncoder::encode(image);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format == ImageFormat::Png ? "png" : "jpeg");
    if (format == ImageFormat::Jpeg)
        writer.setQuality(85);
    writer.write(image);
    return bytes;
}

QByteArray ImageFactory::padded(const QByteArray &file, ImageFormat format, qint64 targetBytes,
                                quint64 seed)
{
    const qint64 missing = targetBytes - file.size();
    const int point = paddingPoint(file, format);
    if (missing < minimumPadding(format) || point < 0)
        return file;
    return file.left(point) + padding(format, missing, seed) + file.mid(point);
}

std::shared_ptr<const PatternBody>
ImageFactory::largeBody(const QByteArray &file, ImageFormat format, qint64 totalBytes, quint64 seed)
{
    const qint64 missing = totalBytes - file.size();
    const int point = paddingPoint(file, format);
    if (missing <= 0)
        return std::make_shared<PatternBody>(file.left(int(std::max<qint64>(totalBytes, 0))),
                                             QByteArray(), 0);
    if (missing < minimumPadding(format) || point < 0) {
        // No room for a comment: trailing bytes after the picture, which decoders ignore.
        return std::make_shared<PatternBody>(file, QByteArray(), 0, filler(missing, seed));
    }
    // Every full segment is the same comment, so a file of any size costs one segment.
    qint64 count = missing / segmentBytes;
    qint64 rest = missing % segmentBytes;
    if (rest > 0 && rest < minimumPadding(format)) {
        --count;
        rest += segmentBytes;
    }
    return std::make_shared<PatternBody>(
        file.left(point), padding(format, segmentBytes, seed), count,
        rest > 0 ? padding(format, rest, seed + 1) : QByteArray(), file.mid(point));
}

std::shared_ptr<const PatternBody> ImageFactory::endlessBody(const QByteArray &file,
                                                             ImageFormat format, quint64 seed)
{
    return std::make_shared<PatternBody>(file, padding(format, segmentBytes, seed), -1);
}

QSize ImageFactory::largeSize(const DemoImage &image)
{
    // A picture that is only given a byte size is kept small and padded, so that
    // even a file of several MiB is made in a few milliseconds.
    QSize fallback = image.byteSize > 0 ? QSize(160, 120) : QSize(640, 480);
    if (image.width > 0 && image.height > 0)
        return QSize(image.width, image.height);
    if (image.width > 0)
        return QSize(image.width, std::max(1, image.width * 3 / 4));
    if (image.height > 0)
        return QSize(std::max(1, image.height * 4 / 3), image.height);
    return fallback;
}

QByteArray ImageFactory::largeFile(const DemoImage &image)
{
    const quint64 seed = seedOf(image.file);
    const QSize size = largeSize(image);
    const QByteArray file = encode(picture(size.width(), size.height(), seed), image.format);
    return image.byteSize > 0 ? padded(file, image.format, image.byteSize, seed) : file;
}

QByteArray ImageFactory::smallFile(const DemoImage &image)
{
    const QSize size = largeSize(image).scaled(thumbnailSide, thumbnailSide, Qt::KeepAspectRatio);
    return encode(
        picture(std::max(1, size.width()), std::max(1, size.height()), seedOf(image.file)),
        image.format);
}

QByteArray ImageFactory::coverFile(const QString &key, int width, int height)
{
    return encode(picture(width, height, seedOf(key)), ImageFormat::Jpeg);
}

QByteArray ImageFactory::avatarFile(const QString &userId)
{
    return encode(picture(50, 50, seedOf(userId)), ImageFormat::Png);
}

QByteArray ImageFactory::contentType(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Png:
        return "image/png";
    case ImageFormat::Gif:
        return "image/gif";
    case ImageFormat::Jpeg:
        break;
    }
    return "image/jpeg";
}
