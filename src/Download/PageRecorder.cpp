#include "PageRecorder.h"

#include "Database/ImageDB.h"
#include "Database/SourceTag.h"
#include "Logger/Logger.h"
#include "Transfer/ImagePlacement.h"

PageRecorder::PageRecorder(QObject *parent)
    : QObject(parent)
{}

PageRecorder::~PageRecorder() = default;

void PageRecorder::start(ImageDB *db, int albumKey, const AlbumFiles &files)
{
    reset();
    m_db = db;
    m_albumKey = albumKey;
    m_files = files;
    QSet<int> tagged;
    for (const AlbumFiles::Held &held : qAsConst(m_files.byImage))
        tagged.insert(held.number);
    // A name two untagged files share tells neither apart.
    QSet<QString> shared;
    for (const AlbumFiles::Untagged &file : qAsConst(m_files.untagged)) {
        if (file.number <= 0 || tagged.contains(file.number))
            continue;
        const QString stem = ImagePlacement::stemOf(file.name);
        if (m_untaggedNumbers.contains(stem))
            shared.insert(stem);
        m_untaggedNumbers.insert(stem, file.number);
    }
    for (const QString &stem : qAsConst(shared))
        m_untaggedNumbers.remove(stem);
    // The database numbers the images by them.
    if (albumKey >= 0)
        db->noteAlbumFiles(albumKey, files);
}

void PageRecorder::reset()
{
    ++m_walk;
    m_db = nullptr;
    m_albumKey = -1;
    m_files = AlbumFiles();
    m_untaggedNumbers.clear();
    m_waiting.clear();
    m_nextPage = 1;
    m_recorded.clear();
    // A loop still waiting for the database belongs to the walk that is over: it sees the
    // change and goes no further.
    m_recording = false;
}

void PageRecorder::addPage(int page, const QVector<RemoteImage> &images)
{
    if (page < m_nextPage || !m_db)
        return;
    m_waiting.insert(page, images);
    recordWaiting();
}

void PageRecorder::skipPage(int page)
{
    addPage(page, {});
}

void PageRecorder::recordWaiting()
{
    if (m_recording)
        return;
    m_recording = true;
    const quint64 walk = m_walk;
    while (!m_waiting.isEmpty() && m_waiting.firstKey() == m_nextPage) {
        const int page = m_nextPage++;
        const QVector<RemoteImage> images = m_waiting.take(page);
        QVector<RemoteImage> recorded;
        int unrecorded = 0;
        int onDisk = 0;
        if (!record(images, &recorded, &unrecorded, &onDisk))
            return;
        emit pageRecorded(page, recorded, unrecorded, onDisk);
        if (walk != m_walk)
            return;
    }
    m_recording = false;
}

bool PageRecorder::record(const QVector<RemoteImage> &images, QVector<RemoteImage> *recorded,
                          int *unrecorded, int *onDisk)
{
    QVector<RemoteImage> fresh;
    for (const RemoteImage &image : images) {
        if (m_recorded.contains(image.url))
            continue;
        m_recorded.insert(image.url);
        fresh.append(image);
    }
    if (fresh.isEmpty())
        return true;

    const quint64 walk = m_walk;
    ImageDB *db = m_db;
    const int albumKey = m_albumKey;
    if (numberByNames(fresh)) {
        db->noteAlbumFiles(albumKey, m_files);
        if (walk != m_walk)
            return false;
    }
    db->transaction();
    for (RemoteImage &image : fresh) {
        // Without a record the image has no number of its own (its file would take another's
        // name) and could never be marked done: a later run fetches it.
        const bool made = db->updateImage(albumKey, image);
        if (walk != m_walk) {
            db->commit();
            return false;
        }
        if (!made) {
            LOG_ERROR.noquote() << "Image not recorded, left for a later run:" << image.url;
            ++*unrecorded;
            continue;
        }
        const auto held = m_files.byImage.constFind(SourceTag::idOf(image.url));
        if (held != m_files.byImage.constEnd() && held->image) {
            // Its own file is there already (the records that said so are gone).
            LOG_TRACE.noquote() << "Image in its folder already:" << image.url;
            db->setImageSuccess(image);
            ++*onDisk;
            continue;
        }
        recorded->append(image);
    }
    db->commit();
    return walk == m_walk;
}

bool PageRecorder::numberByNames(const QVector<RemoteImage> &images)
{
    if (m_untaggedNumbers.isEmpty() || m_albumKey < 0)
        return false;
    const int today = m_nameType == 1 ? 1 : 0;
    bool given = false;
    for (const RemoteImage &image : images) {
        const QByteArray id = SourceTag::idOf(image.url);
        if (m_files.byImage.contains(id))
            continue;
        for (const int nameType : {today, 1 - today}) {
            const QString stem = ImagePlacement::nameHead(image, false, nameType);
            const auto found = m_untaggedNumbers.constFind(stem);
            if (found == m_untaggedNumbers.constEnd())
                continue;
            m_files.byImage.insert(id, AlbumFiles::Held{found.value(), false});
            LOG_TRACE.noquote() << "Image named like an untagged file, number" << found.value()
                                << "kept for it:" << image.url;
            m_untaggedNumbers.erase(found);
            given = true;
            break;
        }
    }
    return given;
}
