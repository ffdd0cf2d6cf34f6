#pragma once

#include <QMetaType>

#include "Download/RunSummary.h"

// How far a run has come, for a display that shows how much is left: the whole run measured
// by the counts the album list states, and the album under way.
struct RunProgress
{
    // The album under way (from 1; 0 before the first) of the albums handed over. Albums
    // passed over use up their number too.
    int albumNumber = 0;
    int albumCount = 0;
    // Images the run's albums hold: the album list's counts, each replaced by the count the
    // album's own first page states once it has been read, and by what the album turned out
    // to hold once it has ended. Never below what the run has accounted for.
    int statedImages = 0;
    // Images queued for download so far in the run.
    int queuedImages = 0;
    // The album under way: the images it states (-1 while unknown), those whose download
    // ended (saved, failed or a notice) and those downloaded before.
    int albumStatedImages = -1;
    int albumEndedImages = 0;
    int albumSkippedImages = 0;
    // The run's counts so far.
    RunSummary summary;
};

bool operator==(const RunProgress &a, const RunProgress &b);
inline bool operator!=(const RunProgress &a, const RunProgress &b)
{
    return !(a == b);
}

Q_DECLARE_METATYPE(RunProgress)
