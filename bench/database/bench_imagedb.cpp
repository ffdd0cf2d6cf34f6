// Cost of the database service's calls as the recorded images grow: records
// 100,000 images in 100 albums through the service and, at 1,000, 10,000 and
// 100,000 images, takes the median cost of updateImage, isImageSuccess (a hit
// on disk and a miss) and the same statements run directly on a connection of
// this thread; the cost of a completed image (setImageSuccess from five
// threads at once, as the image workers call it), a flush with nothing new,
// and opening and closing the service.
//
// Run it on a Release build: bench_imagedb [folder for the database]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include "Common/Config.h"
#include "Common/Records.h"
#include "Database/ImageDB.h"
#include "base/at_exit.h"

namespace {

constexpr int kAlbums = 100;
constexpr int kImagesPerAlbum = 1000;
constexpr int kBatch = 50; // images per scraper batch, about one album page
constexpr int kSamples = 1000;
constexpr int kWorkers = 5;  // the image workers
constexpr int kWatchMs = 50; // how long a completed image may take to reach the file
const int kCheckpoints[] = {1000, 10000, 100000};

QString imageUrl(int n)
{
    return QStringLiteral("http://ww%1.sinaimg.cn/large/6a3f2b1dgw1e%2x.jpg")
        .arg(n % 4 + 1)
        .arg(n, 8, 10, QLatin1Char('0'));
}

QString albumUrl(int a)
{
    return QStringLiteral("http://photo.weibo.test/1234567890/albums/detail/album_id/%1").arg(a);
}

RemoteImage image(int n)
{
    RemoteImage result;
    result.url = imageUrl(n);
    result.abstract = QStringLiteral("abstract %1").arg(n);
    result.directory = QStringLiteral("/save/nick/album %1/").arg(n / kImagesPerAlbum);
    return result;
}

// The sample at the given fraction of the sorted samples, in microseconds.
double quantile(std::vector<qint64> samples, double fraction)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const size_t at = std::min(samples.size() - 1, size_t(double(samples.size()) * fraction));
    return samples[at] / 1000.0;
}

double median(std::vector<qint64> samples)
{
    return quantile(std::move(samples), 0.5);
}

template <typename F> double medianOf(int count, F call)
{
    std::vector<qint64> samples;
    samples.reserve(count);
    QElapsedTimer timer;
    for (int i = 0; i < count; ++i) {
        timer.start();
        call(i);
        samples.push_back(timer.nsecsElapsed());
    }
    return median(samples);
}

// The statements of one request run directly in this thread, on a connection of
// its own, as a single-threaded program would run them.
class Direct final
{
public:
    explicit Direct(const QString &path, const QString &connection = QStringLiteral("direct"))
        : m_name(connection)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name());
        db.setDatabaseName(path);
        db.open();
        m_isSuccess = prepare("SELECT success_time FROM [image] WHERE url = :url;");
        m_imageKey = prepare("SELECT key_id FROM [image] WHERE url = :url;");
        m_imageIndex = prepare("SELECT index_in_album FROM [image] WHERE key_id = :key_id;");
        m_nextIndex = prepare("SELECT next_index FROM [album] WHERE key_id = :key_id;");
        m_addIndex =
            prepare("UPDATE album SET next_index = next_index + 1 WHERE key_id = :key_id;");
        m_insert = prepare("INSERT INTO [image](album_key, index_in_album, url, abstract, "
                           "directory) VALUES(:album_key, :index_in_album, :url, :abstract, "
                           ":directory);");
        m_lastId = prepare("SELECT last_insert_rowid();");
    }
    ~Direct()
    {
        m_isSuccess = m_imageKey = m_imageIndex = m_nextIndex = m_addIndex = m_insert = m_lastId =
            QSqlQuery();
        QSqlDatabase::database(name()).close();
        QSqlDatabase::removeDatabase(name());
    }

    QString name() const { return m_name; }

    bool isImageSuccess(const QString &url)
    {
        m_isSuccess.bindValue(QStringLiteral(":url"), cipher(url));
        bool result = false;
        if (m_isSuccess.exec() && m_isSuccess.next())
            result = !m_isSuccess.value(0).isNull();
        m_isSuccess.finish();
        return result;
    }

    int knownImage(const QString &url)
    {
        const int key = lookUp(m_imageKey, QStringLiteral(":url"), cipher(url));
        return lookUp(m_imageIndex, QStringLiteral(":key_id"), key);
    }

    int newImage(int albumKey, const RemoteImage &image)
    {
        if (lookUp(m_imageKey, QStringLiteral(":url"), cipher(image.url)) != -1)
            return -1;
        const int next = lookUp(m_nextIndex, QStringLiteral(":key_id"), albumKey);
        m_addIndex.bindValue(QStringLiteral(":key_id"), albumKey);
        m_addIndex.exec();
        m_insert.bindValue(QStringLiteral(":album_key"), albumKey);
        m_insert.bindValue(QStringLiteral(":index_in_album"), next);
        m_insert.bindValue(QStringLiteral(":url"), cipher(image.url));
        m_insert.bindValue(QStringLiteral(":abstract"), image.abstract);
        m_insert.bindValue(QStringLiteral(":directory"), image.directory);
        m_insert.exec();
        m_lastId.exec();
        m_lastId.next();
        const int key = m_lastId.value(0).toInt();
        m_lastId.finish();
        return key;
    }

    void begin() { QSqlDatabase::database(name()).transaction(); }
    void rollback() { QSqlDatabase::database(name()).rollback(); }

private:
    QSqlQuery prepare(const char *sql)
    {
        QSqlQuery query(QSqlDatabase::database(name()));
        query.setForwardOnly(true);
        if (!query.prepare(QString::fromLatin1(sql)))
            std::fprintf(stderr, "prepare failed: %s\n", qPrintable(query.lastError().text()));
        return query;
    }
    static int lookUp(QSqlQuery &query, const QString &name, const QVariant &value)
    {
        query.bindValue(name, value);
        int result = -1;
        if (query.exec() && query.next())
            result = query.value(0).toInt();
        query.finish();
        return result;
    }
    QString cipher(const QString &url) { return m_cipher.encryptText(url); }

    QString m_name;
    TextCipher m_cipher{*Config::instance()->textCipher()};
    QSqlQuery m_isSuccess, m_imageKey, m_imageIndex, m_nextIndex, m_addIndex, m_insert, m_lastId;
};

struct Row
{
    int images;
    double updateNew, updateNewDirect;
    double updateKnown, updateKnownDirect;
    double hit, hitDirect;
    double miss, missDirect;
    // setImageSuccess from five threads at once, each pausing 1 ms after a
    // call as a worker does for its next image (median and 99th percentile),
    // and back to back (median, and completed images per second over all).
    double success, success99, burst, successRate;
    // From a paced call's return until a connection of its own reads the
    // image as done (median and 99th percentile), and how many of the first
    // worker's images were not there within kWatchMs.
    double onDisk, onDisk99;
    int notWritten;
    // CPU time of the service thread per completed image, paced and burst.
    double cpuPaced, cpuBurst;
    double flushNothingNewMs;
    double openMs, closeMs;
};

// CPU time that the service thread (named "ImageDB") has used so far, in
// microseconds; -1 where the system does not tell.
double serviceCpuUs()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "ImageDB")
            continue;
        // Its first field: nanoseconds spent on a CPU.
        QFile schedstat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (!schedstat.open(QIODevice::ReadOnly))
            return -1;
        bool ok = false;
        const double ns = schedstat.readAll().split(' ').value(0).toDouble(&ok);
        return ok ? ns / 1000.0 : -1;
    }
    return -1;
}

struct Completion
{
    double median, p99, perSecond;
    double onDisk, onDisk99;
    int notWritten;
    double serviceCpu; // microseconds of the service thread per image
};

// Marks images [from, to) as completed from kWorkers threads at once, each
// taking every kWorkers-th image and pausing pauseUs after each.
Completion markCompleted(ImageDB &db, int from, int to, unsigned long pauseUs)
{
    std::vector<std::vector<qint64>> samples(kWorkers);
    std::vector<qint64> onDisk;
    std::atomic<int> notWritten{0};
    std::vector<std::unique_ptr<QThread>> threads;
    std::atomic<int> ready{0};
    for (int w = 0; w < kWorkers; ++w) {
        threads.emplace_back(QThread::create([&, w] {
            std::vector<RemoteImage> mine;
            for (int n = from + w; n < to; n += kWorkers)
                mine.push_back(image(n));
            samples[w].reserve(mine.size());
            ++ready;
            while (ready.load() < kWorkers)
                QThread::yieldCurrentThread();
            // The first worker also watches when its images reach the file.
            std::unique_ptr<Direct> watcher;
            if (w == 0 && pauseUs > 0)
                watcher = std::make_unique<Direct>(db.databaseFile(), QStringLiteral("watcher"));
            QElapsedTimer timer;
            for (const RemoteImage &done : mine) {
                timer.start();
                db.setImageSuccess(done);
                samples[w].push_back(timer.nsecsElapsed());
                if (watcher) {
                    timer.start();
                    bool written = false;
                    while (!(written = watcher->isImageSuccess(done.url)) &&
                           timer.elapsed() < kWatchMs)
                        QThread::yieldCurrentThread();
                    if (written)
                        onDisk.push_back(timer.nsecsElapsed());
                    else
                        ++notWritten;
                }
                if (pauseUs > 0)
                    QThread::usleep(pauseUs);
            }
        }));
    }
    const double cpuBefore = serviceCpuUs();
    QElapsedTimer wall;
    wall.start();
    for (auto &thread : threads)
        thread->start();
    for (auto &thread : threads)
        thread->wait();
    const double seconds = wall.nsecsElapsed() / 1e9;
    db.flushImageSuccess();
    const double cpu = cpuBefore < 0 ? -1 : (serviceCpuUs() - cpuBefore) / (to - from);
    std::vector<qint64> all;
    for (const auto &part : samples)
        all.insert(all.end(), part.begin(), part.end());
    return {median(all),
            quantile(all, 0.99),
            seconds > 0 ? (to - from) / seconds : 0,
            median(onDisk),
            quantile(onDisk, 0.99),
            notWritten.load(),
            cpu};
}

} // namespace

int main(int argc, char *argv[])
{
    // Keep the settings file, the save folder and the database out of the real
    // home and working folder.
    QTemporaryDir sandbox;
    const QString root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : sandbox.path();
    QDir().mkpath(root + QStringLiteral("/home"));
    qputenv("HOME", (root + QStringLiteral("/home")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toLocal8Bit());
    QDir::setCurrent(root);

    base::AtExitManager atExit;
    registerRecordTypes();
    QCoreApplication app(argc, argv);
    const QString path = root + QStringLiteral("/bench.dat");
    QFile::remove(path);

    auto db =
        std::make_unique<ImageDB>(path, ImageDB::kDefaultSaveInterval, QStringLiteral("bench"));
    const int user = db->updateUser(QStringLiteral("1234567890"), QStringLiteral("bench"));
    std::vector<int> albums;
    for (int a = 0; a < kAlbums; ++a) {
        RemoteAlbum album;
        album.album_url = albumUrl(a);
        album.title = QStringLiteral("album %1").arg(a);
        db->updateAlbum(user, album);
        albums.push_back(album.key);
    }

    std::vector<Row> rows;
    QRandomGenerator random(42);
    int recorded = 0;
    int completed = 0;
    auto record = [&](int upTo, std::vector<qint64> *samples) {
        QElapsedTimer timer;
        while (recorded < upTo) {
            db->transaction();
            const int end = std::min(upTo, recorded + kBatch);
            for (; recorded < end; ++recorded) {
                RemoteImage next = image(recorded);
                timer.start();
                db->updateImage(albums[recorded / kImagesPerAlbum], next);
                if (samples)
                    samples->push_back(timer.nsecsElapsed());
            }
            db->commit();
        }
    };

    for (const int checkpoint : kCheckpoints) {
        Row row{};
        row.images = checkpoint;
        record(checkpoint - kSamples, nullptr);
        std::vector<qint64> newSamples;
        record(checkpoint, &newSamples);
        row.updateNew = median(newSamples);

        row.updateKnown = medianOf(kSamples, [&](int) {
            RemoteImage known = image(int(random.bounded(recorded)));
            db->updateImage(albums[0], known);
        });

        // The images recorded since the last checkpoint complete, five at a
        // time; then a flush that finds nothing new to write.
        const int pacedCount = std::min(1000, (recorded - completed) / 2);
        const Completion paced = markCompleted(*db, completed, completed + pacedCount, 1000);
        const Completion burst = markCompleted(*db, completed + pacedCount, recorded, 0);
        row.success = paced.median;
        row.success99 = paced.p99;
        row.burst = burst.median;
        row.successRate = burst.perSecond;
        row.onDisk = paced.onDisk;
        row.onDisk99 = paced.onDisk99;
        row.notWritten = paced.notWritten;
        row.cpuPaced = paced.serviceCpu;
        row.cpuBurst = burst.serviceCpu;
        completed = recorded;
        {
            std::vector<qint64> flushes;
            QElapsedTimer flushTimer;
            for (int i = 0; i < 5; ++i) {
                flushTimer.start();
                db->flushImageSuccess();
                flushes.push_back(flushTimer.nsecsElapsed());
            }
            row.flushNothingNewMs = median(flushes) / 1000.0;
        }

        // A new run: the set is empty and hits come from the file.
        QElapsedTimer lifeTimer;
        lifeTimer.start();
        db.reset();
        row.closeMs = lifeTimer.nsecsElapsed() / 1e6;
        lifeTimer.start();
        db =
            std::make_unique<ImageDB>(path, ImageDB::kDefaultSaveInterval, QStringLiteral("bench"));
        row.openMs = lifeTimer.nsecsElapsed() / 1e6;
        row.hit = medianOf(kSamples,
                           [&](int) { db->isImageSuccess(image(int(random.bounded(recorded)))); });
        row.miss = medianOf(kSamples, [&](int i) { db->isImageSuccess(image(10000000 + i)); });

        {
            Direct direct(path);
            row.hitDirect = medianOf(kSamples, [&](int) {
                direct.isImageSuccess(imageUrl(int(random.bounded(recorded))));
            });
            row.missDirect =
                medianOf(kSamples, [&](int i) { direct.isImageSuccess(imageUrl(10000000 + i)); });
            row.updateKnownDirect = medianOf(
                kSamples, [&](int) { direct.knownImage(imageUrl(int(random.bounded(recorded)))); });
            // Inserted and rolled back, so the file stays as the service left it.
            std::vector<qint64> samples;
            QElapsedTimer timer;
            for (int i = 0; i < kSamples; i += kBatch) {
                direct.begin();
                for (int j = i; j < i + kBatch; ++j) {
                    const RemoteImage fresh = image(20000000 + j);
                    timer.start();
                    direct.newImage(albums[j % kAlbums], fresh);
                    samples.push_back(timer.nsecsElapsed());
                }
                direct.rollback();
            }
            row.updateNewDirect = median(samples);
        }
        rows.push_back(row);
        std::fprintf(stderr, "%d images recorded\n", recorded);
    }
    db.reset();

    QTextStream out(stdout);
    out << "Median cost per call in microseconds (service call / same statements run "
           "directly in one thread)\n";
    out << QStringLiteral("%1 %2 %3 %4 %5\n")
               .arg(QStringLiteral("images"), 8)
               .arg(QStringLiteral("updateImage new"), 18)
               .arg(QStringLiteral("updateImage known"), 18)
               .arg(QStringLiteral("success hit"), 16)
               .arg(QStringLiteral("success miss"), 16);
    auto pair = [](double service, double direct) {
        return QStringLiteral("%1/%2").arg(service, 0, 'f', 1).arg(direct, 0, 'f', 1);
    };
    for (const Row &row : rows) {
        out << QStringLiteral("%1 %2 %3 %4 %5\n")
                   .arg(row.images, 8)
                   .arg(pair(row.updateNew, row.updateNewDirect), 18)
                   .arg(pair(row.updateKnown, row.updateKnownDirect), 18)
                   .arg(pair(row.hit, row.hitDirect), 16)
                   .arg(pair(row.miss, row.missDirect), 16);
    }
    out << "\nCompleted images (setImageSuccess from " << kWorkers
        << " threads at once; paced: 1 ms after each call, up to 1,000 images; burst: back to "
           "back; service: CPU time of its thread per image, paced/burst), a flush with nothing "
           "new, a new run of the service\n";
    out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9\n")
               .arg(QStringLiteral("images"), 8)
               .arg(QStringLiteral("paced us med/p99"), 18)
               .arg(QStringLiteral("on disk us med/p99"), 20)
               .arg(QStringLiteral("service us/img"), 16)
               .arg(QStringLiteral("burst us"), 10)
               .arg(QStringLiteral("burst/s"), 10)
               .arg(QStringLiteral("flush ms"), 10)
               .arg(QStringLiteral("close ms"), 10)
               .arg(QStringLiteral("open ms"), 10);
    for (const Row &row : rows) {
        out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9\n")
                   .arg(row.images, 8)
                   .arg(pair(row.success, row.success99), 18)
                   .arg(row.notWritten > 0
                            ? QStringLiteral("%1 not in %2 ms").arg(row.notWritten).arg(kWatchMs)
                            : pair(row.onDisk, row.onDisk99),
                        20)
                   .arg(pair(row.cpuPaced, row.cpuBurst), 16)
                   .arg(row.burst, 10, 'f', 1)
                   .arg(row.successRate, 10, 'f', 0)
                   .arg(row.flushNothingNewMs, 10, 'f', 2)
                   .arg(row.closeMs, 10, 'f', 1)
                   .arg(row.openMs, 10, 'f', 1);
    }

    const Row &small = rows.front();
    const Row &large = rows.back();
    auto growth = [](double from, double to) { return from > 0 ? to / from : 0; };
    out << "\nGrowth 1,000 -> 100,000 images (goal <= 1.5):\n";
    out << "  updateImage new   " << growth(small.updateNew, large.updateNew) << "\n";
    out << "  updateImage known " << growth(small.updateKnown, large.updateKnown) << "\n";
    out << "  success hit       " << growth(small.hit, large.hit) << "\n";
    out << "  success miss      " << growth(small.miss, large.miss) << "\n";
    out << "  success (5 thr)   " << growth(small.success, large.success) << "\n";
    out << "Service / direct at 100,000 images (goal <= 3):\n";
    out << "  updateImage new   " << large.updateNew / large.updateNewDirect << "\n";
    out << "  updateImage known " << large.updateKnown / large.updateKnownDirect << "\n";
    out << "  success hit       " << large.hit / large.hitDirect << "\n";
    out << "  success miss      " << large.miss / large.missDirect << "\n";
    // A small image takes about 1 ms on each of the five workers over loopback.
    out << "Completed image (paced median) as a share of a 1 ms image transfer (goal < 1%): "
        << large.success / 10.0 << "%\n";
    return 0;
}
