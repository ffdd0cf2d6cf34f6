#include "RunProgress.h"

#include <tuple>

bool operator==(const RunProgress &a, const RunProgress &b)
{
    const auto fields = [](const RunProgress &p) {
        return std::tie(p.albumNumber, p.albumCount, p.statedImages, p.queuedImages,
                        p.albumStatedImages, p.albumEndedImages, p.albumSkippedImages, p.summary);
    };
    return fields(a) == fields(b);
}
