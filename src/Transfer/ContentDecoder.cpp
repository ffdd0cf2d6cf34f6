#include "ContentDecoder.h"

#include <QCoreApplication>

#include <limits>

#include <zlib.h>

struct ContentDecoder::Stream
{
    z_stream z{};
    bool open = false;
};

ContentDecoder::ContentDecoder(Kind kind)
    : m_stream(std::make_unique<Stream>())
    , m_kind(kind)
{}

ContentDecoder::~ContentDecoder()
{
    if (m_stream->open)
        inflateEnd(&m_stream->z);
}

bool ContentDecoder::kindOf(const QByteArray &contentEncoding, Kind *kind)
{
    if (contentEncoding == "gzip" || contentEncoding == "x-gzip") {
        *kind = Kind::Gzip;
        return true;
    }
    if (contentEncoding == "deflate") {
        *kind = Kind::Deflate;
        return true;
    }
    return false;
}

bool ContentDecoder::start(int windowBits)
{
    m_started = true;
    if (inflateInit2(&m_stream->z, windowBits) != Z_OK) {
        m_error = QCoreApplication::translate("ContentDecoder", "the decoder cannot start");
        return false;
    }
    m_stream->open = true;
    return true;
}

bool ContentDecoder::decode(const char *data, qint64 size, const Sink &sink)
{
    if (hasFailed())
        return false;
    if (m_complete || size <= 0)
        return true;
    if (!m_started) {
        if (m_kind == Kind::Gzip) {
            // 16: the gzip wrapper only.
            if (!start(16 + MAX_WBITS))
                return false;
        } else {
            // HTTP's deflate is meant to be wrapped by zlib, yet servers send the raw stream
            // too; the wrapper's first two bytes tell.
            m_head.append(data, int(size));
            if (m_head.size() < 2)
                return true;
            const quint8 first = quint8(m_head.at(0));
            const quint8 second = quint8(m_head.at(1));
            const bool wrapped = (first & 0x0f) == Z_DEFLATED && ((first << 8) | second) % 31 == 0;
            if (!start(wrapped ? MAX_WBITS : -MAX_WBITS))
                return false;
            const QByteArray head = m_head;
            m_head.clear();
            return inflateSome(head.constData(), head.size(), sink);
        }
    }
    return inflateSome(data, size, sink);
}

bool ContentDecoder::inflateSome(const char *data, qint64 size, const Sink &sink)
{
    if (m_out.size() != kPieceBytes)
        m_out.resize(kPieceBytes);
    z_stream &z = m_stream->z;
    while (size > 0 && !m_complete) {
        const uInt piece = uInt(qMin<qint64>(size, std::numeric_limits<uInt>::max()));
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        z.avail_in = piece;
        do {
            z.next_out = reinterpret_cast<Bytef *>(m_out.data());
            z.avail_out = uInt(m_out.size());
            const int status = inflate(&z, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                m_error = z.msg ? QString::fromLatin1(z.msg)
                                : QCoreApplication::translate("ContentDecoder", "not a %1 stream")
                                      .arg(m_kind == Kind::Gzip ? QStringLiteral("gzip")
                                                                : QStringLiteral("deflate"));
                return false;
            }
            const qint64 produced = m_out.size() - qint64(z.avail_out);
            if (produced > 0 && !sink(m_out.constData(), produced))
                return false;
            if (status == Z_STREAM_END) {
                m_complete = true;
                break;
            }
            if (status == Z_BUF_ERROR && produced == 0)
                break; // wants more input
        } while (z.avail_in > 0 || z.avail_out == 0);
        const qint64 used = piece - qint64(z.avail_in);
        data += used;
        size -= used;
        if (!m_complete && z.avail_in > 0)
            break;
    }
    return true;
}
