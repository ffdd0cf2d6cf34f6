#pragma once

#include <QDateTime>
#include <QMetaType>

// What a download run did, counted once by the engine: the window's closing text and
// pavona-weibo-get's summary are both made from it, so the two cannot disagree. Summaries
// add up, for a total over several runs.
struct RunSummary
{
    // Albums handed over for the run, whatever became of them.
    int albums = 0;
    // Albums whose pages were all walked (some images or pages may still have failed).
    int albumsDownloaded = 0;
    // Albums not read again: every image they state was downloaded before.
    int albumsUnchanged = 0;
    // Albums passed over: one asks a question before it opens, one states no image at all.
    int albumsQuestion = 0;
    int albumsEmpty = 0;
    // Albums given up: no address, a first page that could not be read, or the service's
    // pauses held them longer than the limit.
    int albumsFailed = 0;
    // Of those, the albums the service's pauses held longer than the limit, and the latest
    // time at which the hosts that held them may be asked again (invalid when none).
    int albumsPaused = 0;
    QDateTime pausedUntil;

    int imagesSaved = 0;
    // Downloaded by an earlier run, the images of unchanged albums included.
    int imagesSkipped = 0;
    int imagesFailed = 0;
    // The server answered with a page saying the image has been removed; that page is kept.
    int imagesNotices = 0;

    // Album pages that could not be read: their images were never tried.
    int pagesFailed = 0;

    // Why images failed, in the engine's words ("Cannot write in the folder ...: No space left
    // on device"): the reason most of them gave, and whether others gave other reasons. Empty
    // when none failed. A total over several runs keeps the first run's.
    QString imageFailureReason;
    bool otherImageFailureReasons = false;

    // Images whose download ended in the run: saved, failed or a notice.
    int imagesEnded() const { return imagesSaved + imagesFailed + imagesNotices; }
    // Images the run has accounted for: ended, or found downloaded before.
    int imagesAccounted() const { return imagesEnded() + imagesSkipped; }
    // Something the run was asked for was lost: an image, a page or an album.
    bool anyFailed() const { return imagesFailed > 0 || pagesFailed > 0 || albumsFailed > 0; }

    RunSummary &operator+=(const RunSummary &other);
};

bool operator==(const RunSummary &a, const RunSummary &b);
inline bool operator!=(const RunSummary &a, const RunSummary &b)
{
    return !(a == b);
}
RunSummary operator+(RunSummary a, const RunSummary &b);

Q_DECLARE_METATYPE(RunSummary)
