#pragma once

#include <QByteArray>

#include <memory>

class PatternBody;

// The gzip format (RFC 1952), as a web server's compression sends it, and HTTP's "deflate"
// (the zlib format, RFC 1950).
class Gzip final
{
public:
    static QByteArray compress(const QByteArray &data);
    static QByteArray deflate(const QByteArray &data);
    // Whether an Accept-Encoding value admits gzip.
    static bool accepted(const QByteArray &acceptEncoding);
    // A gzip stream that expands to `zeroBytes` zero bytes, about a thousandth of
    // that on the wire. It is written by hand as one block whose every code is
    // "repeat the last 258 bytes", so the stream is a short head, a run of zero
    // bytes and a short tail: any size is made at once and never held whole.
    static std::shared_ptr<const PatternBody> bomb(qint64 zeroBytes);
};
