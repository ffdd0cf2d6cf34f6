#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <memory>

class PatternBody;

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One request as it arrived, kept so that tests can see what a client sent.
struct RecordedRequest
{
    QByteArray method;
    QByteArray target;  // path and query exactly as sent
    HeaderList headers; // names keep the spelling the client used
    QByteArray body;
    // When it arrived, in milliseconds on the monotonic clock of QElapsedTimer
    // (msecsSinceReference()), so that tests can compare it with their own readings.
    qint64 receivedMs = 0;

    // The first value of a header, the name matched in any letter case.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    QByteArray path() const;
};

// An answer together with the way it is to be delivered, so that the
// connection can misbehave on purpose.
struct HttpReply
{
    int status = 200;
    HeaderList headers; // Content-Length and Connection are added by the connection
    QByteArray body;
    // When set, the body is this part of a body made while it is sent, and `body` is unused.
    std::shared_ptr<const PatternBody> stream;
    qint64 streamFirst = 0;
    qint64 streamLength = -1; // -1: the rest of an endless stream

    bool sendContentLength = true; // false: the body ends when the connection closes
    bool chunked = false;          // a body of known length goes out in chunks all the same
    int delayMs = 0;               // before the status line goes out
    qint64 stallAfter = -1;        // body bytes after which nothing more is sent
    qint64 closeAfter = -1;        // body bytes after which the connection is dropped
    int dripBytes = 0;             // with dripIntervalMs: send the body in small portions
    int dripIntervalMs = 0;
    qint64 bytesPerSecond = 0; // the connection's pace for bodies; 0: as fast as it takes them

    // -1 for a body that never ends.
    qint64 bodyLength() const { return stream ? streamLength : body.size(); }
    void setStream(std::shared_ptr<const PatternBody> source, qint64 first, qint64 length);

    void addHeader(const QByteArray &name, const QByteArray &value)
    {
        headers.append(qMakePair(name, value));
    }

    static HttpReply notFound();
    static QByteArray reasonPhrase(int status);
};
