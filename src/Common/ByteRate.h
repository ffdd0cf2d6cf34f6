#pragma once

#include <QString>

#include "Common/Outcome.h"

// A rate in bytes a second as curl's --limit-rate writes it: a number, "500K", "2M", "1G"
// (suffixes in powers of 1024, either letter case, a fraction allowed: "1.5M"). 0 and an empty
// text mean no limit. Its reasons are English, as the settings file's warnings and the log are.
class ByteRate final
{
public:
    // Below this a run could not fetch a single image within its time limits; above it no
    // line reaches.
    static constexpr qint64 kMinimum = 1024;
    static constexpr qint64 kMaximum = qint64(1024) * 1024 * 1024 * 1024;

    // Bytes a second, 0 for no limit; the failure says what is wrong, in English.
    static Outcome<qint64> parse(const QString &text);
    // "500 KiB/s", "2 MiB/s", "1.5 MiB/s", "700 bytes/s".
    static QString describe(qint64 bytesPerSecond);

private:
    ByteRate() = delete;
};
