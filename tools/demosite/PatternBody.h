#pragma once

#include <QByteArray>

// A body made while it is sent, never held whole: a head, one segment repeated
// `count` times (or for ever), a last piece and a tail. Immutable once made, so
// one body may serve several connections at once.
class PatternBody final
{
public:
    // count < 0: the segment repeats for ever and the tail is never reached.
    PatternBody(QByteArray head, QByteArray segment, qint64 count, QByteArray last = {},
                QByteArray tail = {});

    bool isEndless() const { return m_count < 0; }
    qint64 size() const; // -1 when endless
    // Up to `length` bytes from `offset`; fewer only at the end of the body.
    QByteArray read(qint64 offset, qint64 length) const;

private:
    QByteArray m_head;
    QByteArray m_segment;
    qint64 m_count;
    QByteArray m_last;
    QByteArray m_tail;
};
