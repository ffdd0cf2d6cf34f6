#pragma once

#include <QString>

#include "Common/Records.h"

// The album a scraper reads for: the album control hands the same one to the analysis of
// the first page and to every page scraper of the album.
struct AlbumContext
{
    // As the album list gave it: the key files the images, the title names the album in
    // messages, the count is the one the list states.
    RemoteAlbum album;
    // The album's running number in the download (from 1); it names the scrapers in logs.
    int number = 0;
    // The album's local folder, written into every image found.
    QString folder;
};
