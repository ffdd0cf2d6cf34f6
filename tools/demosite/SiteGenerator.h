#pragma once

#include "SiteModel.h"

// A site of many regular users and albums for the demo and the benchmarks. The
// same options always give the same site, byte for byte.
struct GeneratorOptions
{
    int users = 2;
    int albumsPerUser = 3;
    int imagesPerAlbum = 40;
    quint64 seed = 1;
    qint64 minBytes = 20 * 1024; // large files are spread evenly over this range
    qint64 maxBytes = 300 * 1024;
};

class SiteGenerator final
{
public:
    static SiteModel generate(const GeneratorOptions &options);
    // "USERS:ALBUMS:IMAGES", as the demo site's command line takes it.
    static bool parseShape(const QString &text, GeneratorOptions &options);
};
