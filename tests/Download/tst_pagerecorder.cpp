#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "Database/ImageDB.h"
#include "Database/SourceTag.h"
#include "Download/PageRecorder.h"
#include "common/CaptureAppender.h"
#include "common/TestEnvironment.h"

namespace {

RemoteImage image(const QString &name)
{
    RemoteImage made;
    made.url = QStringLiteral("http://img.test/large/") + name + QStringLiteral(".jpg");
    made.abstract = name;
    return made;
}

QVector<RemoteImage> images(const QStringList &names)
{
    QVector<RemoteImage> made;
    for (const QString &name : names)
        made.append(image(name));
    return made;
}

// What pageRecorded() said, one line a page: "page: name=number ... / unrecorded / on disk".
QStringList said(const QSignalSpy &recorded)
{
    QStringList lines;
    for (const QList<QVariant> &signal : recorded) {
        QStringList numbered;
        for (const RemoteImage &each : signal.at(1).value<QVector<RemoteImage>>())
            numbered.append(each.abstract + QLatin1Char('=') +
                            QString::number(each.index_in_album));
        lines.append(QStringLiteral("%1: %2 / %3 / %4")
                         .arg(signal.at(0).toInt())
                         .arg(numbered.join(QLatin1Char(' ')))
                         .arg(signal.at(2).toInt())
                         .arg(signal.at(3).toInt()));
    }
    return lines;
}

} // namespace

// The images of an album's pages are recorded, and so numbered, in page order, whatever order
// the pages come in.
class TestPageRecorder : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pagesOutOfOrder();
    void imagesListedTwiceAndFilesOnDisk();
    void unrecordedImages();
    void resetDropsTheWaitingPages();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ImageDB> m_db;
    int m_albumKey = -1;
};

void TestPageRecorder::init()
{
    testing::CaptureAppender::shared()->clear();
    QVERIFY(m_dir.isValid());
    QFile::remove(m_dir.filePath(QStringLiteral("runtime.dat")));
    m_db = std::make_unique<ImageDB>(m_dir.filePath(QStringLiteral("runtime.dat")),
                                     ImageDB::kDefaultSaveInterval, QStringLiteral("recorder"));
    QVERIFY(m_db->isUsable());
    RemoteAlbum album;
    album.album_url = QStringLiteral("http://photo.test/1000000001/albums/1");
    album.title = QStringLiteral("相册");
    QVERIFY(m_db->updateAlbum(m_db->updateUser(QStringLiteral("1000000001"), QStringLiteral("a")),
                              album));
    m_albumKey = album.key;
}

void TestPageRecorder::cleanup()
{
    m_db.reset();
    testing::CaptureAppender::shared()->dumpIfFailed();
}

void TestPageRecorder::pagesOutOfOrder()
{
    PageRecorder recorder;
    QSignalSpy recorded(&recorder, &PageRecorder::pageRecorded);
    recorder.start(m_db.get(), m_albumKey, {});
    recorder.addPage(4, images({QStringLiteral("d1")}));
    recorder.addPage(3, images({QStringLiteral("c1"), QStringLiteral("c2")}));
    recorder.skipPage(2);
    // Nothing before page 1.
    QVERIFY(recorded.isEmpty());
    QVERIFY(!recorder.isIdle());
    QCOMPARE(m_db->getSiblingAlbums(m_albumKey).size(), 1);
    const std::optional<AlbumImageCounts> counts = m_db->getAlbumImageCounts(m_albumKey);
    QVERIFY(counts);
    QCOMPARE(counts->recorded, 0);

    recorder.addPage(1, images({QStringLiteral("a1"), QStringLiteral("a2")}));
    QCOMPARE(
        said(recorded),
        (QStringList{QStringLiteral("1: a1=1 a2=2 / 0 / 0"), QStringLiteral("2:  / 0 / 0"),
                     QStringLiteral("3: c1=3 c2=4 / 0 / 0"), QStringLiteral("4: d1=5 / 0 / 0")}));
    QVERIFY(recorder.isIdle());
    // A page that came before is not recorded again.
    recorder.addPage(3, images({QStringLiteral("c3")}));
    QCOMPARE(recorded.size(), 4);
    recorder.addPage(5, images({QStringLiteral("e1")}));
    QCOMPARE(said(recorded).last(), QStringLiteral("5: e1=6 / 0 / 0"));
}

void TestPageRecorder::imagesListedTwiceAndFilesOnDisk()
{
    // Image "own" was saved before (its tagged file is number 7), the records that said so are
    // gone.
    AlbumFiles files;
    files.highestNumber = 7;
    files.byImage.insert(SourceTag::idOf(image(QStringLiteral("own")).url), {7, true});
    PageRecorder recorder;
    QSignalSpy recorded(&recorder, &PageRecorder::pageRecorded);
    recorder.start(m_db.get(), m_albumKey, files);
    recorder.addPage(2, images({QStringLiteral("x"), QStringLiteral("y")}));
    recorder.addPage(1, images({QStringLiteral("own"), QStringLiteral("x")}));
    QCOMPARE(said(recorded),
             (QStringList{QStringLiteral("1: x=8 / 0 / 1"), QStringLiteral("2: y=9 / 0 / 0")}));
    // Recorded as complete, under its own number.
    RemoteImage own = image(QStringLiteral("own"));
    QVERIFY(m_db->isImageSuccess(own));
    QVERIFY(m_db->updateImage(m_albumKey, own));
    QCOMPARE(own.index_in_album, 7);
    QVERIFY(!m_db->isImageSuccess(image(QStringLiteral("x"))));
}

void TestPageRecorder::unrecordedImages()
{
    // An album the records do not hold: no image of it can be numbered.
    PageRecorder recorder;
    QSignalSpy recorded(&recorder, &PageRecorder::pageRecorded);
    recorder.start(m_db.get(), 9999, {});
    recorder.addPage(1, images({QStringLiteral("a"), QStringLiteral("b")}));
    QCOMPARE(said(recorded), QStringList{QStringLiteral("1:  / 2 / 0")});
    QVERIFY(testing::CaptureAppender::shared()->contains(
        QStringLiteral("Image not recorded, left for a later run:")));
}

void TestPageRecorder::resetDropsTheWaitingPages()
{
    PageRecorder recorder;
    QSignalSpy recorded(&recorder, &PageRecorder::pageRecorded);
    recorder.start(m_db.get(), m_albumKey, {});
    recorder.addPage(2, images({QStringLiteral("old")}));
    recorder.reset();
    QVERIFY(recorder.isIdle());
    // Nothing is recorded without a walk.
    recorder.addPage(1, images({QStringLiteral("none")}));
    QVERIFY(recorded.isEmpty());

    recorder.start(m_db.get(), m_albumKey, {});
    recorder.addPage(1, images({QStringLiteral("new")}));
    recorder.skipPage(2);
    QCOMPARE(said(recorded),
             (QStringList{QStringLiteral("1: new=1 / 0 / 0"), QStringLiteral("2:  / 0 / 0")}));
}

PAVONA_TEST_MAIN(TestPageRecorder)
#include "tst_pagerecorder.moc"
