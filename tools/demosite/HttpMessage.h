#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One request as it arrived, kept so that tests can see what a client sent.
struct RecordedRequest
{
    QByteArray method;
    QByteArray target;  // path and query exactly as sent
    HeaderList headers; // names keep the spelling the client used
    QByteArray body;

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

    bool sendContentLength = true; // false: the body ends when the connection closes
    int delayMs = 0;               // before the status line goes out
    qint64 stallAfter = -1;        // body bytes after which nothing more is sent
    qint64 closeAfter = -1;        // body bytes after which the connection is dropped
    int dripBytes = 0;             // with dripIntervalMs: send the body in small portions
    int dripIntervalMs = 0;

    void addHeader(const QByteArray &name, const QByteArray &value)
    {
        headers.append(qMakePair(name, value));
    }

    static HttpReply notFound();
    static QByteArray reasonPhrase(int status);
};
