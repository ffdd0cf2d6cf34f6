#include "LocalTime.h"

#include <limits>

QDateTime localDateTime(qint64 msecsSinceEpoch)
{
    thread_local qint64 second = std::numeric_limits<qint64>::min();
    thread_local int offset = 0;
    const qint64 now = msecsSinceEpoch - (msecsSinceEpoch % 1000 + 1000) % 1000;
    if (now != second) {
        second = now;
        offset = QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch).offsetFromUtc();
    }
    // At a fixed offset: a local time would look the zone up again as it is made.
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::OffsetFromUTC, offset);
}
