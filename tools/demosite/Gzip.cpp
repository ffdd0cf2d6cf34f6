#include "Gzip.h"

#include <QList>

#include "PatternBody.h"

#include <zlib.h>

namespace {

const QByteArray gzipHeader("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);

// Deflate's bit order: values go in from their lowest bit, Huffman codes from their highest.
class BitWriter
{
public:
    void bits(quint32 value, int count)
    {
        for (int i = 0; i < count; ++i)
            bit((value >> i) & 1);
    }
    void code(quint32 code, int length)
    {
        for (int i = length - 1; i >= 0; --i)
            bit((code >> i) & 1);
    }
    bool aligned() const { return m_used == 0; }
    QByteArray flushed()
    {
        if (m_used > 0)
            m_bytes.append(char(m_byte));
        m_byte = 0;
        m_used = 0;
        return m_bytes;
    }

private:
    void bit(quint32 value)
    {
        m_byte |= quint8(value << m_used);
        if (++m_used == 8) {
            m_bytes.append(char(m_byte));
            m_byte = 0;
            m_used = 0;
        }
    }

    QByteArray m_bytes;
    quint8 m_byte = 0;
    int m_used = 0;
};

void appendLe32(QByteArray &out, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out.append(char(value >> (8 * i)));
}

// CRC-32 of `count` zero bytes by doubling, so that terabytes cost microseconds.
quint32 zerosCrc(qint64 count)
{
    static const QByteArray block(1 << 20, '\0');
    const uLong empty = crc32(0L, Z_NULL, 0);
    uLong result = empty;
    uLong power =
        crc32(empty, reinterpret_cast<const Bytef *>(block.constData()), uInt(block.size()));
    z_off_t powerLength = block.size();
    for (qint64 blocks = count / block.size(); blocks > 0; blocks >>= 1) {
        if (blocks & 1)
            result = crc32_combine(result, power, powerLength);
        power = crc32_combine(power, power, powerLength);
        powerLength *= 2;
    }
    const uInt rest = uInt(count % block.size());
    const uLong tail = crc32(empty, reinterpret_cast<const Bytef *>(block.constData()), rest);
    return quint32(crc32_combine(result, tail, rest));
}

} // namespace

namespace {

QByteArray compressed(const QByteArray &data, int windowBits)
{
    z_stream stream{};
    if (deflateInit2(&stream, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.truncate(int(stream.total_out));
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}

} // namespace

QByteArray Gzip::compress(const QByteArray &data)
{
    // 16 + 15: zlib's own gzip wrapper around a 32 KiB window.
    return compressed(data, 16 + 15);
}

QByteArray Gzip::deflate(const QByteArray &data)
{
    return compressed(data, 15);
}

bool Gzip::accepted(const QByteArray &acceptEncoding)
{
    for (const QByteArray &item : acceptEncoding.split(',')) {
        const QList<QByteArray> parts = item.split(';');
        const QByteArray coding = parts.first().trimmed().toLower();
        if (coding != "gzip" && coding != "x-gzip" && coding != "*")
            continue;
        bool refused = false;
        for (int i = 1; i < parts.size(); ++i) {
            const QByteArray parameter = parts.at(i).trimmed().toLower();
            if (parameter.startsWith("q=") && parameter.mid(2).toDouble() <= 0)
                refused = true;
        }
        if (!refused)
            return true;
    }
    return false;
}

std::shared_ptr<const PatternBody> Gzip::bomb(qint64 zeroBytes)
{
    if (zeroBytes <= 0)
        return std::make_shared<PatternBody>(compress(QByteArray()), QByteArray(), 0);

    // One dynamic block. Literal/length codes: 285 (length 258) "0", literal 0 "10",
    // end of block "11". Distance codes: 0 (distance 1) "0" and 1 "1", so that the
    // code is complete. Every 258 zero bytes after the first then cost two zero bits.
    BitWriter head;
    head.bits(1, 1);  // the last block
    head.bits(2, 2);  // dynamic Huffman codes
    head.bits(29, 5); // 286 literal/length codes
    head.bits(1, 5);  // 2 distance codes
    head.bits(14, 4); // 18 code length codes
    // Code lengths of the code length alphabet, in deflate's order: 18 gets 1 bit,
    // 1 and 2 get 2 bits ("0", "10", "11").
    static const int order[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
    for (const int symbol : order)
        head.bits(symbol == 18 ? 1 : (symbol == 1 || symbol == 2) ? 2 : 0, 3);
    const auto length2 = [&head] { head.code(3, 2); };
    const auto length1 = [&head] { head.code(2, 2); };
    const auto zeros = [&head](int count) { // 11 to 138 unused symbols
        head.code(0, 1);
        head.bits(quint32(count - 11), 7);
    };
    length2();       // literal 0
    zeros(138);      // literals 1 to 138
    zeros(117);      // literals 139 to 255
    length2();       // end of block
    zeros(28);       // lengths 257 to 284
    length1();       // length 258
    length1();       // distance 1
    length1();       // distance 2, unused
    head.code(2, 2); // the first zero byte, as a literal

    const qint64 repeats = (zeroBytes - 1) / 258;
    const int literals = int((zeroBytes - 1) % 258);
    qint64 zeroBits = 2 * repeats;
    while (!head.aligned() && zeroBits > 0) {
        head.bits(0, 1);
        --zeroBits;
    }
    // Whole zero bytes become the run; the bits around them stay with head and tail.
    const qint64 runBytes = zeroBits / 8;
    BitWriter tailBits;
    BitWriter &tail = head.aligned() ? tailBits : head;
    tail.bits(0, int(zeroBits % 8));
    for (int i = 0; i < literals; ++i)
        tail.code(2, 2);
    tail.code(3, 2); // end of block
    const QByteArray start = gzipHeader + head.flushed();
    QByteArray end = &tail == &head ? QByteArray() : tailBits.flushed();
    appendLe32(end, zerosCrc(zeroBytes));
    appendLe32(end, quint32(zeroBytes & 0xffffffffu));

    constexpr int segment = 64 * 1024;
    return std::make_shared<PatternBody>(start, QByteArray(segment, '\0'), runBytes / segment,
                                         QByteArray(int(runBytes % segment), '\0'), end);
}
