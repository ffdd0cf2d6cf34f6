#pragma once

#include <QDateTime>
#include <QtGlobal>

// The local date and time of a moment, at the offset from UTC of that moment's second. The C
// library checks the time zone file on every conversion to local time, which costs more than a
// log record or a record of the database; the offset is looked up once a second on each thread.
// Any thread.
QDateTime localDateTime(qint64 msecsSinceEpoch);
