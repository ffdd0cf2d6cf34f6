#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QTest>

#include "Transfer/ImageEnding.h"
#include "common/ImageBytes.h"
#include "common/TestEnvironment.h"

Q_DECLARE_METATYPE(ImageEnding::Verdict)

namespace {

using Verdict = ImageEnding::Verdict;
namespace ib = testing::imagebytes;

ImageEnding::Verdict verdictOf(const QByteArray &bytes)
{
    return ImageEnding::check(reinterpret_cast<const uchar *>(bytes.constData()), bytes.size());
}

// What Qt's own encoders write, with a gradient so that the scan data holds every byte value.
QByteArray encoded(const char *format, int quality = -1)
{
    QImage image(97, 61, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 97, 61);
    gradient.setColorAt(0, Qt::red);
    gradient.setColorAt(1, Qt::blue);
    painter.fillRect(image.rect(), gradient);
    painter.end();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return buffer.data();
}

// A JPEG whose scan holds a stuffed byte, a restart marker and fill bytes with at bytes before
// each, so that they fall on every side of the steps the scan is read in.
QByteArray jpegWithScanAt(int at)
{
    const QByteArray head =
        QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20) +
        QByteArray("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    const QByteArray filler(at, '\x5A');
    const QByteArray scan = filler + QByteArray("\xFF\x00", 2) + filler +
                            QByteArray("\xFF\xD4", 2) + filler + QByteArray("\xFF\xFF\x00", 3) +
                            filler + QByteArray("\xFF\xFF", 2);
    return head + scan + QByteArray("\xD9", 1);
}

} // namespace

// Whether an image's own bytes say it is complete, format by format.
class TestImageEnding : public QObject
{
    Q_OBJECT

private slots:
    void verdicts_data();
    void verdicts();
    void encodersOutputIsWholeAndEveryCutIsNot_data();
    void encodersOutputIsWholeAndEveryCutIsNot();
};

void TestImageEnding::verdicts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Verdict>("verdict");

    const QByteArray scan = QByteArray("\x12\xFF\x34\x56", 4).repeated(100);
    const QByteArray jpeg = ib::jpeg(scan);
    QTest::newRow("JPEG") << jpeg << Verdict::Whole;
    QTest::newRow("JPEG with a video after its end")
        << jpeg + QByteArray(5000, 'v') << Verdict::Whole;
    QTest::newRow("JPEG cut in its scan") << jpeg.left(jpeg.size() - 50) << Verdict::CutShort;
    QTest::newRow("JPEG without its end marker") << jpeg.chopped(2) << Verdict::CutShort;
    QTest::newRow("JPEG cut in a header segment") << jpeg.left(12) << Verdict::CutShort;
    const QByteArray thumbnailed = ib::jpeg(scan, true);
    QTest::newRow("JPEG with a thumbnail") << thumbnailed << Verdict::Whole;
    // Cut just after the thumbnail's own end marker: that marker is not the image's.
    const int thumbnailEnd = thumbnailed.indexOf(QByteArray("tiny\xFF\xD9", 6)) + 6;
    QTest::newRow("JPEG cut after its thumbnail")
        << thumbnailed.left(thumbnailEnd) << Verdict::CutShort;
    QTest::newRow("JPEG with no scan") << QByteArray("\xFF\xD8\xFF\xD9", 4) << Verdict::CutShort;
    QTest::newRow("JPEG with garbage where a marker must be")
        << QByteArray("\xFF\xD8\xFF\xE0\x00\x10", 6) + QByteArray(300, 'a') << Verdict::CutShort;

    const QByteArray png = ib::png(QByteArray(3000, 'p'));
    QTest::newRow("PNG") << png << Verdict::Whole;
    QTest::newRow("PNG with bytes after IEND") << png + "extra" << Verdict::Whole;
    QTest::newRow("PNG cut in IEND") << png.chopped(3) << Verdict::CutShort;
    QTest::newRow("PNG cut in its data") << png.left(1000) << Verdict::CutShort;

    const QByteArray gif = ib::gif(QByteArray(1000, 'g'));
    QTest::newRow("GIF") << gif << Verdict::Whole;
    QTest::newRow("GIF without its trailer") << gif.chopped(1) << Verdict::CutShort;
    QTest::newRow("GIF cut in a block") << gif.left(300) << Verdict::CutShort;
    QByteArray animated = gif.chopped(1);
    animated += QByteArray("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8); // a frame's delay
    animated += gif.mid(13, gif.size() - 14) + ";";
    QTest::newRow("GIF of two frames") << animated << Verdict::Whole;

    const QByteArray webp = ib::webp(QByteArray(2000, 'w'));
    QTest::newRow("WebP") << webp << Verdict::Whole;
    QTest::newRow("WebP short of its RIFF size") << webp.chopped(1) << Verdict::CutShort;

    QByteArray bmp("BM", 2);
    bmp += ib::le32(100) + QByteArray(94, '\0');
    QTest::newRow("BMP") << bmp << Verdict::Whole;
    QTest::newRow("BMP short of its size") << bmp.chopped(1) << Verdict::CutShort;

    for (const int at : {0, 1, 2, 30, 31, 32, 33, 61, 62, 63, 64, 65, 127, 128}) {
        const QByteArray scanned = jpegWithScanAt(at);
        QTest::addRow("JPEG, scan bytes %d before each 0xFF", at) << scanned << Verdict::Whole;
        QTest::addRow("JPEG, scan bytes %d before each 0xFF, cut after a fill byte", at)
            << scanned.chopped(1) << Verdict::CutShort;
        QTest::addRow("JPEG, scan bytes %d before each 0xFF, cut before the fill", at)
            << scanned.chopped(3) << Verdict::CutShort;
    }
    QTest::newRow("a text") << QByteArray("removed") << Verdict::Unknown;
    QTest::newRow("nothing") << QByteArray() << Verdict::Unknown;
}

void TestImageEnding::verdicts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Verdict, verdict);
    QCOMPARE(verdictOf(bytes), verdict);
    // As a download hands them over: in pieces of any size.
    for (const int piece : {1, 2, 3, 7, 255, 4096}) {
        ImageEnding ending;
        for (int at = 0; at < bytes.size(); at += piece)
            ending.add(bytes.constData() + at, qMin(piece, bytes.size() - at));
        QVERIFY2(ending.verdict() == verdict, qPrintable(QString::number(piece)));
        QCOMPARE(ending.size(), qint64(bytes.size()));
    }
}

void TestImageEnding::encodersOutputIsWholeAndEveryCutIsNot_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("JPEG") << encoded("JPG", 90);
    QTest::newRow("JPEG of low quality") << encoded("JPG", 5);
    QTest::newRow("PNG") << encoded("PNG");
}

void TestImageEnding::encodersOutputIsWholeAndEveryCutIsNot()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(!bytes.isEmpty());
    QCOMPARE(verdictOf(bytes), Verdict::Whole);
    // Shorter than its signature a file is of no known format.
    for (int length = 8; length < bytes.size(); ++length)
        QVERIFY2(verdictOf(bytes.left(length)) == Verdict::CutShort,
                 qPrintable(QString::number(length)));
}

PAVONA_TEST_MAIN(TestImageEnding)
#include "tst_imageending.moc"
