#include "ImageEnding.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

// Enough of a file's start to tell its format.
constexpr int kHeadBytes = 14;

quint32 bigEndian32(const uchar *p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

quint32 littleEndian32(const uchar *p)
{
    return (quint32(p[3]) << 24) | (quint32(p[2]) << 16) | (quint32(p[1]) << 8) | quint32(p[0]);
}

qint64 colourTableBytes(uchar flags)
{
    return (flags & 0x80) ? 3 * (qint64(1) << ((flags & 0x07) + 1)) : 0;
}

// In a JPEG's scan data, an 0xFF is followed by 0x00 (a stuffed byte), by a restart marker
// (0xD0 to 0xD7) or by another 0xFF (fill); anything else is the marker that ends the scan.
bool continuesScan(uchar code)
{
    return code == 0x00 || code == 0xFF || (code & 0xF8) == 0xD0;
}

// The offset of the first 0xFF in data that does not continue the scan, or of an 0xFF that is
// the last byte (its code is in the next piece); size when there is none.
qint64 scanEndPortable(const uchar *data, qint64 size)
{
    qint64 at = 0;
    while (at < size) {
        const void *found = std::memchr(data + at, 0xFF, size_t(size - at));
        if (!found)
            return size;
        at = static_cast<const uchar *>(found) - data;
        if (at + 1 >= size || !continuesScan(data[at + 1]))
            return at;
        at += data[at + 1] == 0xFF ? 1 : 2;
    }
    return size;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same, 64 bytes a step: scan data holds an 0xFF every few hundred bytes, and a call of
// memchr for each of them costs more than looking at the bytes in between.
__attribute__((target("avx2"))) qint64 scanEndAvx2(const uchar *data, qint64 size)
{
    const __m256i ff = _mm256_set1_epi8(char(0xFF));
    qint64 at = 0;
    for (; at + 64 <= size; at += 64) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + at));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + at + 32));
        const __m256i lowFound = _mm256_cmpeq_epi8(low, ff);
        const __m256i highFound = _mm256_cmpeq_epi8(high, ff);
        if (_mm256_testz_si256(_mm256_or_si256(lowFound, highFound),
                               _mm256_or_si256(lowFound, highFound)))
            continue;
        quint64 bits = quint32(_mm256_movemask_epi8(lowFound)) |
                       (quint64(quint32(_mm256_movemask_epi8(highFound))) << 32);
        while (bits) {
            const qint64 position = at + __builtin_ctzll(bits);
            if (position + 1 >= size || !continuesScan(data[position + 1]))
                return position;
            bits &= bits - 1;
        }
    }
    const qint64 rest = scanEndPortable(data + at, size - at);
    return at + rest;
}

bool hasAvx2()
{
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}
#endif

qint64 scanEnd(const uchar *data, qint64 size)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (hasAvx2())
        return scanEndAvx2(data, size);
#endif
    return scanEndPortable(data, size);
}

} // namespace

ImageEnding::Verdict ImageEnding::check(const uchar *data, qint64 size)
{
    ImageEnding ending;
    ending.add(reinterpret_cast<const char *>(data), size);
    return ending.verdict();
}

void ImageEnding::add(const char *data, qint64 size)
{
    if (size <= 0)
        return;
    m_total += size;
    const auto *bytes = reinterpret_cast<const uchar *>(data);
    if (m_format == Format::Undecided) {
        const int taken = int(qMin<qint64>(kHeadBytes - m_head.size(), size));
        m_head.append(data, taken);
        if (m_head.size() < kHeadBytes)
            return;
        decide();
        feed(reinterpret_cast<const uchar *>(m_head.constData()), m_head.size());
        bytes += taken;
        size -= taken;
    }
    feed(bytes, size);
}

ImageEnding::Verdict ImageEnding::verdict() const
{
    if (m_format == Format::Undecided) {
        // Too short to say all it needs: a copy decides on what there is.
        if (m_head.isEmpty())
            return Verdict::Unknown;
        ImageEnding copy = *this;
        copy.decide();
        copy.feed(reinterpret_cast<const uchar *>(copy.m_head.constData()), copy.m_head.size());
        return copy.m_format == Format::Other ? Verdict::Unknown : copy.verdict();
    }
    switch (m_format) {
    case Format::Other:
    case Format::Undecided:
        return Verdict::Unknown;
    case Format::WebP:
    case Format::Bmp:
        return m_stated >= 0 && m_total >= m_stated ? Verdict::Whole : Verdict::CutShort;
    default:
        return m_step == Step::Whole ? Verdict::Whole : Verdict::CutShort;
    }
}

void ImageEnding::decide()
{
    const auto *head = reinterpret_cast<const uchar *>(m_head.constData());
    const int size = m_head.size();
    const auto startsWith = [&](const char *magic, int length, int at = 0) {
        return size >= at + length && std::memcmp(head + at, magic, size_t(length)) == 0;
    };
    if (startsWith("\xFF\xD8\xFF", 3)) {
        m_format = Format::Jpeg;
        skip(2, Step::JpegMarker);
    } else if (startsWith("\x89PNG\r\n\x1A\n", 8)) {
        m_format = Format::Png;
        m_field = Field::PngChunk;
        m_need = 8;
        m_have = 0;
        skip(8, Step::Collect);
    } else if (startsWith("GIF87a", 6) || startsWith("GIF89a", 6)) {
        m_format = Format::Gif;
        collect(Field::GifScreen, 13);
    } else if (startsWith("RIFF", 4) && startsWith("WEBP", 4, 8)) {
        m_format = Format::WebP;
        collect(Field::WebPHead, 12);
    } else if (startsWith("BM", 2) && size >= kHeadBytes) {
        m_format = Format::Bmp;
        collect(Field::BmpHead, 6);
    } else {
        m_format = Format::Other;
        m_step = Step::Count;
    }
}

void ImageEnding::collect(Field field, int bytes)
{
    m_step = Step::Collect;
    m_field = field;
    m_need = bytes;
    m_have = 0;
}

void ImageEnding::skip(qint64 bytes, Step after)
{
    m_after = after;
    if (bytes <= 0) {
        m_step = after;
        return;
    }
    m_step = Step::Skip;
    m_skip = bytes;
}

void ImageEnding::collected()
{
    const uchar *b = m_buffer;
    switch (m_field) {
    case Field::JpegLength: {
        const qint64 length = (qint64(b[0]) << 8) | b[1];
        if (length < 2) {
            m_step = Step::Broken;
            return;
        }
        if (m_marker == 0xDA)
            m_scanned = true;
        skip(length - 2, m_marker == 0xDA ? Step::JpegScan : Step::JpegMarker);
        return;
    }
    case Field::PngChunk: {
        const bool end = std::memcmp(b + 4, "IEND", 4) == 0;
        // The chunk's data and its CRC, then the next chunk's head; nothing after IEND.
        m_have = 0;
        skip(qint64(bigEndian32(b)) + 4, end ? Step::Whole : Step::Collect);
        return;
    }
    case Field::GifScreen:
        skip(colourTableBytes(b[10]), Step::GifBlock);
        return;
    case Field::GifDescriptor:
        // Its colours, the LZW code size, then the image's data.
        skip(colourTableBytes(b[8]) + 1, Step::GifSubBlock);
        return;
    case Field::GifLabel:
        m_step = Step::GifSubBlock;
        return;
    case Field::WebPHead:
        m_stated = 8 + qint64(littleEndian32(b + 4));
        m_step = Step::Count;
        return;
    case Field::BmpHead: {
        const qint64 stated = littleEndian32(b + 2);
        m_stated = stated >= 14 ? stated : -1;
        m_step = m_stated < 0 ? Step::Broken : Step::Count;
        return;
    }
    case Field::None:
        break;
    }
    m_step = Step::Broken;
}

void ImageEnding::jpegCode(uchar code)
{
    if (code == 0xFF)
        return; // fill before the marker
    if (code == 0xD9) {
        m_step = m_scanned ? Step::Whole : Step::Broken;
        return;
    }
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
        m_step = Step::JpegMarker;
        return;
    }
    m_marker = code;
    collect(Field::JpegLength, 2);
}

void ImageEnding::feed(const uchar *data, qint64 size)
{
    qint64 at = 0;
    while (at < size) {
        switch (m_step) {
        case Step::Skip: {
            const qint64 taken = qMin(m_skip, size - at);
            at += taken;
            m_skip -= taken;
            if (m_skip == 0)
                m_step = m_after;
            break;
        }
        case Step::Collect: {
            const int taken = int(qMin<qint64>(m_need - m_have, size - at));
            std::memcpy(m_buffer + m_have, data + at, size_t(taken));
            m_have += taken;
            at += taken;
            if (m_have == m_need)
                collected();
            break;
        }
        case Step::JpegMarker:
            m_step = data[at++] == 0xFF ? Step::JpegCode : Step::Broken;
            break;
        case Step::JpegCode:
            jpegCode(data[at++]);
            break;
        case Step::JpegScan: {
            at += scanEnd(data + at, size - at);
            if (at >= size)
                break;
            ++at;
            m_step = Step::JpegScanFF;
            break;
        }
        case Step::JpegScanFF: {
            const uchar code = data[at];
            if (code == 0xFF) {
                ++at;
            } else if (code == 0x00 || (code >= 0xD0 && code <= 0xD7)) {
                ++at;
                m_step = Step::JpegScan;
            } else {
                // The scan has ended at a marker.
                m_step = Step::JpegCode;
            }
            break;
        }
        case Step::GifBlock: {
            const uchar block = data[at++];
            if (block == 0x3B)
                m_step = Step::Whole;
            else if (block == 0x21)
                collect(Field::GifLabel, 1);
            else if (block == 0x2C)
                collect(Field::GifDescriptor, 9);
            else
                m_step = Step::Broken;
            break;
        }
        case Step::GifSubBlock: {
            const uchar length = data[at++];
            if (length == 0)
                m_step = Step::GifBlock;
            else
                skip(length, Step::GifSubBlock);
            break;
        }
        case Step::Count:
        case Step::Whole:
        case Step::Broken:
            at = size;
            break;
        }
    }
}
