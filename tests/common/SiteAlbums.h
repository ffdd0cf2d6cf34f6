#pragma once

#include <QSignalSpy>
#include <QString>
#include <QVector>

#include "Common/Config.h"
#include "Common/Records.h"
#include "Database/ImageDB.h"
#include "DemoSite.h"
#include "Download/AlbumControl.h"
#include "Download/CoverControl.h"
#include "common/RunTargets.h"

// Albums of the demo site as a run meets them: read from the album list, or recorded as the
// list would have recorded them.
namespace testing {

// Album albumId (from 1) of a demo user, recorded in the process's database with the count the
// album list states, and that user made the current one, as a run of that user's albums has it.
inline RemoteAlbum recordAlbum(const DemoSite &site, const QString &userId, int albumId)
{
    const SiteModel model = site.site();
    RemoteAlbum album;
    for (const DemoUser &user : model.users) {
        if (user.id != userId)
            continue;
        const DemoAlbum &demo = user.albums.at(albumId - 1);
        album.title = demo.title;
        album.count = int(demo.statedListCount());
        album.album_url = site.albumUrl(userId, albumId);
        ImageDB *db = ImageDB::instance();
        db->updateAlbum(db->updateUser(userId, user.nickname), album);
        Config::instance()->setUserId(userId);
        Config::instance()->setNicky(user.nickname);
    }
    return album;
}

// Where the current user's album of that title is saved, as long as no other album or user
// claims the same folder name.
inline QString albumFolder(const QString &title)
{
    const Config *config = Config::instance();
    return AlbumControl::albumSavePath(config->saveDir(), config->nicky(), title);
}

// The albums the list at listUrl shows for userId, read as the window reads them (userId becomes
// the current user, known by the nickname the list gives); none when the list failed.
inline QVector<RemoteAlbum> fetchAlbums(const QString &userId, const QString &listUrl)
{
    CoverControl covers;
    QSignalSpy finished(&covers, &CoverControl::finishedCover);
    Config::instance()->setUserId(userId);
    covers.setTarget(targetFor(userId));
    covers.setUrl(listUrl);
    covers.startGetCover();
    const bool answered = finished.wait(20000);
    if (covers.nicky())
        Config::instance()->setNicky(*covers.nicky());
    if (!answered || !finished.first().first().toBool())
        return {};
    return covers.albums();
}

// The albums of the demo site's own list of a user.
inline QVector<RemoteAlbum> fetchAlbums(const DemoSite &site, const QString &userId)
{
    return fetchAlbums(userId, site.albumListUrl(userId));
}

} // namespace testing
