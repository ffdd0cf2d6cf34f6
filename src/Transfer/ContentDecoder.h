#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

// Undoes the Content-Encoding of an answer (gzip, or deflate with or without its zlib wrapper)
// as its bytes arrive, handing the decoded bytes on in pieces of at most kPieceBytes. The
// receiver decides how much it takes: what a small answer expands to is bounded by whoever
// listens, never held here. Used on one thread.
class ContentDecoder final
{
public:
    enum class Kind { Gzip, Deflate };

    static constexpr int kPieceBytes = 256 * 1024;

    // Returns false to stop the decoding at once.
    using Sink = std::function<bool(const char *data, qint64 size)>;

    explicit ContentDecoder(Kind kind);
    ~ContentDecoder();

    // The kind an answer's Content-Encoding names (trimmed, lower case); false for any other.
    static bool kindOf(const QByteArray &contentEncoding, Kind *kind);

    // False when the bytes are no stream of the kind (errorString()) or the sink stopped.
    bool decode(const char *data, qint64 size, const Sink &sink);
    // The stream has come to its own end; bytes after it are ignored.
    bool isComplete() const { return m_complete; }
    bool hasFailed() const { return !m_error.isEmpty(); }
    QString errorString() const { return m_error; }

private:
    ContentDecoder(const ContentDecoder &) = delete;
    ContentDecoder &operator=(const ContentDecoder &) = delete;

    bool start(int windowBits);
    bool inflateSome(const char *data, qint64 size, const Sink &sink);

    struct Stream;
    std::unique_ptr<Stream> m_stream;
    Kind m_kind;
    bool m_started = false;
    bool m_complete = false;
    // Deflate: the first bytes wait here until they tell a zlib wrapper from a raw stream.
    QByteArray m_head;
    QByteArray m_out;
    QString m_error;
};
