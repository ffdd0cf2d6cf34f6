#include "ImageEnding.h"

#include <QFile>

#include <cstring>

namespace {

using Verdict = ImageEnding::Verdict;

// The bytes of an image, in memory or read from its file a window at a time: a check of a large
// file holds one window, never the whole file.
class Bytes
{
public:
    static constexpr qint64 kWindow = 1024 * 1024;

    Bytes(const uchar *data, qint64 size)
        : m_data(data)
        , m_size(size)
        , m_windowSize(size)
    {}
    explicit Bytes(QFile *file)
        : m_file(file)
        , m_size(file->size())
    {}

    qint64 size() const { return m_size; }
    // The byte at, or -1 past the end (or where the file cannot be read).
    int at(qint64 position)
    {
        if (!load(position))
            return -1;
        return m_data[position - m_windowStart];
    }
    bool equals(qint64 position, const char *text, int length)
    {
        for (int i = 0; i < length; ++i) {
            if (at(position + i) != uchar(text[i]))
                return false;
        }
        return true;
    }
    // The position of the next 0xFF from position on, or -1.
    qint64 findFF(qint64 position)
    {
        while (position < m_size && load(position)) {
            const qint64 offset = position - m_windowStart;
            const void *found = std::memchr(m_data + offset, 0xFF, size_t(m_windowSize - offset));
            if (found)
                return m_windowStart + (static_cast<const uchar *>(found) - m_data);
            position = m_windowStart + m_windowSize;
        }
        return -1;
    }

private:
    bool load(qint64 position)
    {
        if (position < 0 || position >= m_size)
            return false;
        if (position >= m_windowStart && position < m_windowStart + m_windowSize)
            return true;
        if (!m_file || !m_file->seek(position))
            return false;
        m_buffer.resize(int(kWindow));
        const qint64 got = m_file->read(m_buffer.data(), kWindow);
        if (got <= 0)
            return false;
        m_data = reinterpret_cast<const uchar *>(m_buffer.constData());
        m_windowStart = position;
        m_windowSize = got;
        return true;
    }

    QFile *m_file = nullptr;
    QByteArray m_buffer;
    const uchar *m_data = nullptr;
    qint64 m_size = 0;
    qint64 m_windowStart = 0;
    qint64 m_windowSize = 0;
};

quint32 bigEndian32(Bytes &bytes, qint64 at)
{
    return (quint32(bytes.at(at)) << 24) | (quint32(bytes.at(at + 1)) << 16) |
           (quint32(bytes.at(at + 2)) << 8) | quint32(bytes.at(at + 3));
}

quint32 littleEndian32(Bytes &bytes, qint64 at)
{
    return (quint32(bytes.at(at + 3)) << 24) | (quint32(bytes.at(at + 2)) << 16) |
           (quint32(bytes.at(at + 1)) << 8) | quint32(bytes.at(at));
}

// Scan data ends at the first marker that is neither a stuffed 0xFF00 nor a restart marker;
// the position of its 0xFF, or -1.
qint64 endOfScan(Bytes &bytes, qint64 at)
{
    while (at < bytes.size()) {
        const qint64 ff = bytes.findFF(at);
        if (ff < 0)
            return -1;
        qint64 next = ff + 1;
        while (bytes.at(next) == 0xFF)
            ++next;
        const int marker = bytes.at(next);
        if (marker < 0)
            return -1;
        if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7)) {
            at = next + 1;
            continue;
        }
        return next - 1;
    }
    return -1;
}

Verdict jpeg(Bytes &bytes)
{
    const qint64 size = bytes.size();
    qint64 at = 2;
    bool scanned = false;
    while (at < size) {
        if (bytes.at(at) != 0xFF)
            return Verdict::CutShort; // no marker where one must be: broken, not whole
        while (bytes.at(at) == 0xFF)
            ++at;
        const int marker = bytes.at(at++);
        if (marker < 0)
            return Verdict::CutShort;
        if (marker == 0xD9)
            return scanned ? Verdict::Whole : Verdict::CutShort;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (at + 2 > size)
            return Verdict::CutShort;
        const qint64 length = (qint64(bytes.at(at)) << 8) | bytes.at(at + 1);
        if (length < 2 || at + length > size)
            return Verdict::CutShort;
        at += length;
        if (marker == 0xDA) {
            scanned = true;
            at = endOfScan(bytes, at);
            if (at < 0)
                return Verdict::CutShort;
        }
    }
    return Verdict::CutShort;
}

Verdict png(Bytes &bytes)
{
    qint64 at = 8;
    while (at + 12 <= bytes.size()) {
        const qint64 length = bigEndian32(bytes, at);
        const bool end = bytes.equals(at + 4, "IEND", 4);
        at += 12 + length;
        if (at > bytes.size())
            return Verdict::CutShort;
        if (end)
            return Verdict::Whole;
    }
    return Verdict::CutShort;
}

// Sub-blocks: a size byte, that many bytes, up to a size of 0; the position after them or -1.
qint64 skipSubBlocks(Bytes &bytes, qint64 at)
{
    while (at < bytes.size()) {
        const qint64 length = bytes.at(at++);
        if (length == 0)
            return at;
        at += length;
    }
    return -1;
}

qint64 colourTableBytes(int flags)
{
    return (flags & 0x80) ? 3 * (qint64(1) << ((flags & 0x07) + 1)) : 0;
}

Verdict gif(Bytes &bytes)
{
    if (bytes.size() < 13)
        return Verdict::CutShort;
    qint64 at = 13 + colourTableBytes(bytes.at(10));
    while (at >= 0 && at < bytes.size()) {
        const int block = bytes.at(at++);
        if (block == 0x3B)
            return Verdict::Whole;
        if (block == 0x21) {
            at = skipSubBlocks(bytes, at + 1); // after the extension's label
        } else if (block == 0x2C) {
            const int flags = bytes.at(at + 8);
            if (flags < 0)
                return Verdict::CutShort;
            // The descriptor, its colours, the LZW code size, then the image's data.
            at = skipSubBlocks(bytes, at + 9 + colourTableBytes(flags) + 1);
        } else {
            return Verdict::CutShort;
        }
    }
    return Verdict::CutShort;
}

Verdict check(Bytes &bytes)
{
    const qint64 size = bytes.size();
    if (size >= 3 && bytes.equals(0, "\xFF\xD8\xFF", 3))
        return jpeg(bytes);
    if (size >= 8 && bytes.equals(0, "\x89PNG\r\n\x1A\n", 8))
        return png(bytes);
    if (size >= 6 && (bytes.equals(0, "GIF87a", 6) || bytes.equals(0, "GIF89a", 6)))
        return gif(bytes);
    if (size >= 12 && bytes.equals(0, "RIFF", 4) && bytes.equals(8, "WEBP", 4))
        return size >= 8 + qint64(littleEndian32(bytes, 4)) ? Verdict::Whole : Verdict::CutShort;
    if (size >= 14 && bytes.equals(0, "BM", 2)) {
        const qint64 stated = littleEndian32(bytes, 2);
        return stated >= 14 && size >= stated ? Verdict::Whole : Verdict::CutShort;
    }
    return Verdict::Unknown;
}

} // namespace

ImageEnding::Verdict ImageEnding::check(const uchar *data, qint64 size)
{
    Bytes bytes(data, size);
    return ::check(bytes);
}

ImageEnding::Verdict ImageEnding::checkFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Verdict::CutShort;
    Bytes bytes(&file);
    return ::check(bytes);
}
