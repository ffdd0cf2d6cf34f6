#pragma once

#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVector>

#include "Common/Records.h"
#include "Database/AlbumFiles.h"

class ImageDB;

// Records the new images of one album's pages in the order of the album walk (page order, then
// order on the page), whatever order the pages are read in: a page read ahead of its turn waits
// until every page before it has been recorded or is known to bring nothing. The database
// numbers each image as it records it, so numbers follow the image's place in the album. An
// image whose own file from before is in the album's folder (its tag says so) is recorded as
// complete and not fetched again. An untagged file whose name, number aside, is the one the
// image would get (by caption or by its own file name), and no other untagged file's, gives the
// image its number, so that files from before the tags keep their numbers once their bytes
// prove them the image's (ImagePlacement). Lives on the album control's thread; recording waits
// for the database in a nested event loop, so a page that comes meanwhile waits for the loop
// under way.
class PageRecorder final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PageRecorder)

public:
    explicit PageRecorder(QObject *parent = nullptr);
    ~PageRecorder() override;

    // A new walk: pages are recorded from page 1 on into the album with albumKey; files is
    // what the album's folder holds, which the database numbers new images by. Waits for the
    // database.
    void start(ImageDB *db, int albumKey, const AlbumFiles &files);
    // The run's NAME_TYPE: the naming an untagged file's name is matched under first (the files
    // may have been named either way). 1 until set.
    void setNameType(int nameType) { m_nameType = nameType; }
    // The walk is over (stopped, given up): nothing more is recorded for it.
    void reset();

    // The page has been read: its images that are not complete, in page order. Records it and
    // every page after it that was waiting, once its turn has come.
    void addPage(int page, const QVector<RemoteImage> &images);
    // The page brings nothing: it failed, or the walk ends before it.
    void skipPage(int page);

    // No page is waiting and none is being recorded.
    bool isIdle() const { return m_waiting.isEmpty() && !m_recording; }

signals:
    // A page is recorded: the images to fetch, those that could not be recorded (they have
    // no number and are left for a later run) and those already in the folder.
    void pageRecorded(int page, const QVector<RemoteImage> &images, int unrecorded, int onDisk);

private:
    void recordWaiting();
    // Numbers of untagged files for the images that their names point to; true when any was
    // given, which the database is then told of.
    bool numberByNames(const QVector<RemoteImage> &images);
    // False when the walk was reset while the database was asked.
    bool record(const QVector<RemoteImage> &images, QVector<RemoteImage> *recorded, int *unrecorded,
                int *onDisk);

    ImageDB *m_db = nullptr;
    int m_albumKey = -1;
    int m_nameType = 1;
    AlbumFiles m_files;
    // Name without number and extension -> the number of the one untagged file of that name.
    QHash<QString, int> m_untaggedNumbers;
    // Read pages whose turn has not come, by page number; a skipped page holds nothing.
    QMap<int, QVector<RemoteImage>> m_waiting;
    int m_nextPage = 1;
    // Addresses recorded in this walk: an image a later page lists again is not queued twice.
    QSet<QString> m_recorded;
    bool m_recording = false;
    quint64 m_walk = 0;
};
