#include "RunSummary.h"

#include <tuple>

namespace {

auto fields(const RunSummary &s)
{
    return std::tie(s.albums, s.albumsDownloaded, s.albumsUnchanged, s.albumsQuestion,
                    s.albumsEmpty, s.albumsFailed, s.albumsPaused, s.pausedUntil, s.imagesSaved,
                    s.imagesSkipped, s.imagesFailed, s.imagesNotices, s.pagesFailed,
                    s.imageFailureReason, s.otherImageFailureReasons);
}

} // namespace

RunSummary &RunSummary::operator+=(const RunSummary &other)
{
    albums += other.albums;
    albumsDownloaded += other.albumsDownloaded;
    albumsUnchanged += other.albumsUnchanged;
    albumsQuestion += other.albumsQuestion;
    albumsEmpty += other.albumsEmpty;
    albumsFailed += other.albumsFailed;
    albumsPaused += other.albumsPaused;
    if (other.pausedUntil.isValid() && (!pausedUntil.isValid() || other.pausedUntil > pausedUntil))
        pausedUntil = other.pausedUntil;
    imagesSaved += other.imagesSaved;
    imagesSkipped += other.imagesSkipped;
    imagesFailed += other.imagesFailed;
    imagesNotices += other.imagesNotices;
    pagesFailed += other.pagesFailed;
    if (imageFailureReason.isEmpty()) {
        imageFailureReason = other.imageFailureReason;
        otherImageFailureReasons = other.otherImageFailureReasons;
    } else if (!other.imageFailureReason.isEmpty() &&
               (other.imageFailureReason != imageFailureReason || other.otherImageFailureReasons)) {
        otherImageFailureReasons = true;
    }
    return *this;
}

bool operator==(const RunSummary &a, const RunSummary &b)
{
    return fields(a) == fields(b);
}

RunSummary operator+(RunSummary a, const RunSummary &b)
{
    a += b;
    return a;
}
