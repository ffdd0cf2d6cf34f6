#include "GifEncoder.h"

#include <QImage>
#include <QVector>

namespace {

constexpr int clearCode = 256;
constexpr int endCode = 257;
// Literal codes between two clear codes; well below the 254 at which the
// decoder's table would grow to ten-bit codes.
constexpr int codesPerClear = 128;

QVector<QRgb> palette()
{
    QVector<QRgb> colours;
    colours.reserve(256);
    for (int r = 0; r < 6; ++r) {
        for (int g = 0; g < 6; ++g) {
            for (int b = 0; b < 6; ++b)
                colours.append(qRgb(r * 51, g * 51, b * 51));
        }
    }
    while (colours.size() < 256) {
        const int grey = (colours.size() - 216) * 255 / 39;
        colours.append(qRgb(grey, grey, grey));
    }
    return colours;
}

void appendLe16(QByteArray &out, int value)
{
    out.append(char(value & 0xff));
    out.append(char((value >> 8) & 0xff));
}

class BitWriter
{
public:
    void write(int code)
    {
        m_accumulator |= quint32(code) << m_bits;
        m_bits += 9;
        while (m_bits >= 8) {
            m_bytes.append(char(m_accumulator & 0xff));
            m_accumulator >>= 8;
            m_bits -= 8;
        }
    }
    QByteArray finish()
    {
        if (m_bits > 0)
            m_bytes.append(char(m_accumulator & 0xff));
        return m_bytes;
    }

private:
    QByteArray m_bytes;
    quint32 m_accumulator = 0;
    int m_bits = 0;
};

void appendSubBlocks(QByteArray &out, const QByteArray &data)
{
    for (int offset = 0; offset < data.size(); offset += 255) {
        const int length = qMin(255, data.size() - offset);
        out.append(char(length));
        out.append(data.constData() + offset, length);
    }
    out.append('\0');
}

} // namespace

QByteArray GifEncoder::encode(const QImage &image)
{
    static const QVector<QRgb> colours = palette();
    const QImage indexed = image.convertToFormat(QImage::Format_Indexed8, colours,
                                                 Qt::ThresholdDither | Qt::AvoidDither);
    QByteArray out("GIF89a");
    appendLe16(out, indexed.width());
    appendLe16(out, indexed.height());
    out.append(char(0xf7)); // global colour table of 256 entries
    out.append('\0');
    out.append('\0');
    // convertToFormat may shorten the table to the colours actually used.
    const QVector<QRgb> table = indexed.colorTable();
    for (int i = 0; i < 256; ++i) {
        const QRgb colour = i < table.size() ? table.at(i) : qRgb(0, 0, 0);
        out.append(char(qRed(colour)));
        out.append(char(qGreen(colour)));
        out.append(char(qBlue(colour)));
    }
    out.append(char(0x2c));
    appendLe16(out, 0);
    appendLe16(out, 0);
    appendLe16(out, indexed.width());
    appendLe16(out, indexed.height());
    out.append('\0');
    out.append(char(8)); // minimum code size

    BitWriter writer;
    int sinceClear = codesPerClear;
    for (int y = 0; y < indexed.height(); ++y) {
        const uchar *line = indexed.constScanLine(y);
        for (int x = 0; x < indexed.width(); ++x) {
            if (sinceClear == codesPerClear) {
                writer.write(clearCode);
                sinceClear = 0;
            }
            writer.write(line[x]);
            ++sinceClear;
        }
    }
    writer.write(endCode);
    appendSubBlocks(out, writer.finish());
    out.append(char(0x3b));
    return out;
}

QByteArray GifEncoder::commentBlock(const QByteArray &filler, qint64 bytes)
{
    if (bytes < 5)
        return QByteArray();
    // Each sub-block costs one length byte; the introducer, label and terminator three.
    const qint64 room = bytes - 3;
    qint64 fullBlocks = room / 256;
    const qint64 rest = room % 256;
    QByteArray out;
    out.reserve(int(bytes));
    out.append(char(0x21));
    out.append(char(0xfe));
    int taken = 0;
    auto block = [&](int length) {
        out.append(char(length));
        out.append(filler.constData() + taken, length);
        taken += length;
    };
    if (rest == 1) {
        // A one-byte remainder cannot be a block of its own: split the last full one.
        --fullBlocks;
        for (qint64 i = 0; i < fullBlocks; ++i)
            block(255);
        block(254);
        block(1);
    } else {
        for (qint64 i = 0; i < fullBlocks; ++i)
            block(255);
        if (rest > 1)
            block(int(rest - 1));
    }
    out.append('\0');
    return out;
}
