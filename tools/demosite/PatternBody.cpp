#include "PatternBody.h"

#include <algorithm>
#include <limits>

PatternBody::PatternBody(QByteArray head, QByteArray segment, qint64 count, QByteArray last,
                         QByteArray tail)
    : m_head(std::move(head))
    , m_segment(std::move(segment))
    , m_count(m_segment.isEmpty() ? 0 : count)
    , m_last(std::move(last))
    , m_tail(std::move(tail))
{}

qint64 PatternBody::size() const
{
    if (isEndless())
        return -1;
    return m_head.size() + m_count * m_segment.size() + m_last.size() + m_tail.size();
}

QByteArray PatternBody::read(qint64 offset, qint64 length) const
{
    const qint64 total = size();
    qint64 end = offset + length;
    if (total >= 0)
        end = std::min(end, total);
    QByteArray out;
    if (offset < 0 || end <= offset)
        return out;
    out.reserve(int(end - offset));

    qint64 position = offset;
    // Copies what [position, end) holds of a part that starts at `start`.
    const auto copyPart = [&](const QByteArray &part, qint64 start) {
        if (position >= end || position < start || position >= start + part.size())
            return;
        const qint64 from = position - start;
        const qint64 count = std::min<qint64>(part.size() - from, end - position);
        out.append(part.constData() + from, int(count));
        position += count;
    };
    copyPart(m_head, 0);
    const qint64 segmentsStart = m_head.size();
    const qint64 segmentsEnd = isEndless() ? std::numeric_limits<qint64>::max()
                                           : segmentsStart + m_count * m_segment.size();
    while (position < end && position >= segmentsStart && position < segmentsEnd) {
        const qint64 from = (position - segmentsStart) % m_segment.size();
        const qint64 count =
            std::min({qint64(m_segment.size()) - from, end - position, segmentsEnd - position});
        out.append(m_segment.constData() + from, int(count));
        position += count;
    }
    copyPart(m_last, segmentsEnd);
    copyPart(m_tail, segmentsEnd + m_last.size());
    return out;
}
