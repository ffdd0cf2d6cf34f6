// Throughput of the image engine against curl, both fetching the same URL lists
// from a local nginx, in turns. Not a test: run it through bench/engine/run.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

#include "Common/Config.h"
#include "Common/Log.h"
#include "Common/Records.h"
#include "Database/ImageDB.h"
#include "Download/ImageControl.h"
#include "base/at_exit.h"
#include "common/NginxServer.h"
#include "common/TestEnvironment.h"

#include <sys/resource.h>

namespace {

struct FileSet
{
    QString name;
    int count = 0;
    int bytes = 0;
    QStringList paths; // relative to the served root
};

struct Options
{
    int rounds = 5;
    int smallCount = 500;
    int smallBytes = 200 * 1024;
    int largeCount = 50;
    int largeBytes = 5 * 1024 * 1024;
    bool withDiskCache = true; // also time the engine with the per-worker HTTP disk cache
    QString curl = QStringLiteral("curl");
};

void print(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

long peakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool makeFiles(const QString &root, FileSet &set, quint32 seed)
{
    QDir().mkpath(root + QLatin1Char('/') + set.name);
    QVector<quint32> words((set.bytes + 3) / 4);
    QRandomGenerator generator(seed);
    for (int i = 0; i < set.count; ++i) {
        generator.fillRange(words.data(), words.size());
        const QString relative =
            QStringLiteral("%1/%2.jpg").arg(set.name).arg(i, 4, 10, QLatin1Char('0'));
        QFile file(root + QLatin1Char('/') + relative);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(reinterpret_cast<const char *>(words.constData()), set.bytes) != set.bytes)
            return false;
        set.paths.append(relative);
    }
    return true;
}

QByteArray digest(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QByteArray();
    return hash.result();
}

// Every file of the set arrived whole, under its own name.
bool verify(const QString &root, const FileSet &set, const QString &outDir, QString *problem)
{
    for (const QString &relative : set.paths) {
        const QString name = QFileInfo(relative).fileName();
        const QByteArray got = digest(outDir + QLatin1Char('/') + name);
        if (got.isEmpty() || got != digest(root + QLatin1Char('/') + relative)) {
            *problem = name;
            return false;
        }
    }
    const int entries = QDir(outDir).entryList(QDir::Files | QDir::Hidden).size();
    if (entries != set.count) {
        *problem = QStringLiteral("%1 files in the folder").arg(entries);
        return false;
    }
    return true;
}

QVector<RemoteImage> imagesFor(const FileSet &set, const QString &baseUrl, const QString &outDir)
{
    QVector<RemoteImage> images;
    int index = 0;
    for (const QString &relative : set.paths) {
        RemoteImage image;
        image.index_in_album = ++index;
        image.directory = outDir;
        image.url = baseUrl + relative;
        images.append(image);
    }
    return images;
}

// Records the images so that the success set can be written like in a real run.
bool registerImages(QVector<RemoteImage> &images, const QString &albumTitle)
{
    ImageDB *db = ImageDB::instance();
    const int userKey = db->updateUser(QStringLiteral("1234567890"), QStringLiteral("bench"));
    RemoteAlbum album;
    album.title = albumTitle;
    album.count = images.size();
    album.album_url = QStringLiteral("http://127.0.0.1/album/") + albumTitle;
    if (userKey < 0 || !db->updateAlbum(userKey, album))
        return false;
    db->transaction();
    for (RemoteImage &image : images) {
        if (!db->updateImage(album.key, image))
            return false;
    }
    db->commit();
    return true;
}

double runEngine(const QVector<RemoteImage> &images, bool diskCache, QString *problem)
{
    ImageControl control;
    control.setDiskCacheEnabled(diskCache);
    QSignalSpy finished(&control, &ImageControl::finishedImage);
    QElapsedTimer clock;
    clock.start();
    control.addImages(images);
    control.startGetImage();
    if (!finished.wait(600000)) {
        *problem = QStringLiteral("no end of the album");
        return -1;
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (control.failedInRun() != 0) {
        *problem = QStringLiteral("%1 images failed").arg(control.failedInRun());
        return -1;
    }
    return seconds;
}

double runCurl(const Options &options, const FileSet &set, const QString &baseUrl,
               const QString &outDir, const QString &configPath, QString *problem)
{
    QDir().mkpath(outDir);
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *problem = QStringLiteral("cannot write the curl list");
        return -1;
    }
    QTextStream out(&config);
    for (const QString &relative : set.paths) {
        out << "url = \"" << baseUrl << relative << "\"\n"
            << "output = \"" << outDir << '/' << QFileInfo(relative).fileName() << "\"\n";
    }
    out.flush();
    config.close();

    QProcess curl;
    // Its parallel progress meter shows even when silent; keep it for a failure.
    curl.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    curl.start(options.curl,
               {QStringLiteral("--parallel"), QStringLiteral("--parallel-max"), QStringLiteral("5"),
                QStringLiteral("--silent"), QStringLiteral("--show-error"),
                QStringLiteral("--fail"), QStringLiteral("--config"), configPath});
    if (!curl.waitForFinished(600000) || curl.exitStatus() != QProcess::NormalExit ||
        curl.exitCode() != 0) {
        *problem = QStringLiteral("curl failed: ") + curl.errorString() + QLatin1Char(' ') +
                   QString::fromLocal8Bit(curl.readAll());
        return -1;
    }
    return clock.nsecsElapsed() / 1e9;
}

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    const int n = values.size();
    if (n == 0)
        return 0;
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool parseOptions(const QStringList &arguments, Options &options)
{
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        const QString next = i + 1 < arguments.size() ? arguments.at(i + 1) : QString();
        if (arg == QLatin1String("--rounds")) {
            options.rounds = next.toInt();
            ++i;
        } else if (arg == QLatin1String("--small")) {
            options.smallCount = next.toInt();
            ++i;
        } else if (arg == QLatin1String("--large")) {
            options.largeCount = next.toInt();
            ++i;
        } else if (arg == QLatin1String("--small-kb")) {
            options.smallBytes = next.toInt() * 1024;
            ++i;
        } else if (arg == QLatin1String("--large-kb")) {
            options.largeBytes = next.toInt() * 1024;
            ++i;
        } else if (arg == QLatin1String("--no-disk-cache-run")) {
            options.withDiskCache = false;
        } else if (arg == QLatin1String("--curl")) {
            options.curl = next;
            ++i;
        } else {
            return false;
        }
    }
    return options.rounds > 0 && options.smallCount >= 0 && options.largeCount >= 0 &&
           options.smallBytes > 0 && options.largeBytes > 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Throw-away HOME, cache and working folder: the disk-cache run and the image
    // database must not touch the real ones.
    testing::ProcessSandbox sandbox;
    base::AtExitManager atExit;
    registerRecordTypes();
    QCoreApplication app(argc, argv);
    // Logging as the program sets it up: a file in the (throw-away) working folder.
    Log::instance()->InitializeLogger();

    Options options;
    if (!parseOptions(app.arguments(), options)) {
        print(QStringLiteral("usage: bench_engine [--rounds N] [--small COUNT] [--small-kb KB] "
                             "[--large COUNT] [--large-kb KB] [--no-disk-cache-run] "
                             "[--curl PROGRAM]"));
        return 2;
    }
    if (!testing::NginxServer::isAvailable()) {
        print(QStringLiteral("nginx not found at ") + testing::NginxServer::program());
        return 1;
    }
    if (QStandardPaths::findExecutable(options.curl).isEmpty()) {
        print(QStringLiteral("curl not found: ") + options.curl);
        return 1;
    }

    QTemporaryDir work;
    const QString root = work.filePath(QStringLiteral("www"));
    QVector<FileSet> sets;
    sets.append({QStringLiteral("small"), options.smallCount, options.smallBytes, {}});
    sets.append({QStringLiteral("large"), options.largeCount, options.largeBytes, {}});
    for (int i = 0; i < sets.size(); ++i) {
        if (sets[i].count > 0 && !makeFiles(root, sets[i], quint32(i + 1))) {
            print(QStringLiteral("cannot write the files to serve"));
            return 1;
        }
    }

    testing::NginxServer nginx(root);
    if (!nginx.start()) {
        print(QStringLiteral("nginx did not start: ") + nginx.errorText());
        return 1;
    }
    Config::instance()->setNamePrefix(false);
    Config::instance()->setNameType(0);

    print(QStringLiteral("engine vs curl --parallel --parallel-max 5, nginx on %1, %2 rounds")
              .arg(nginx.baseUrl())
              .arg(options.rounds));
    const long rssBefore = peakRssKb();
    bool ok = true;
    int logged = 0; // access log lines already accounted for
    for (const FileSet &set : qAsConst(sets)) {
        if (set.count == 0)
            continue;
        QVector<double> engine;
        QVector<double> engineCached;
        QVector<double> curl;
        const QString tag = QStringLiteral("%1 x %2 KB").arg(set.count).arg(set.bytes / 1024);
        for (int round = 0; round < options.rounds && ok; ++round) {
            // Alternate who goes first, so that neither always meets a warm page cache.
            QStringList order = {QStringLiteral("engine"), QStringLiteral("curl")};
            if (options.withDiskCache)
                order.append(QStringLiteral("engine+cache"));
            if (round % 2)
                std::reverse(order.begin(), order.end());
            for (const QString &mode : qAsConst(order)) {
                const QString outDir =
                    work.filePath(QStringLiteral("out-%1-%2-%3").arg(set.name, mode).arg(round));
                QString problem;
                double seconds = -1;
                if (mode == QLatin1String("curl")) {
                    seconds = runCurl(options, set, nginx.baseUrl(), outDir,
                                      work.filePath(QStringLiteral("curl.cfg")), &problem);
                } else {
                    QVector<RemoteImage> images = imagesFor(set, nginx.baseUrl(), outDir);
                    if (!registerImages(
                            images, QStringLiteral("%1-%2-%3").arg(set.name, mode).arg(round))) {
                        print(QStringLiteral("cannot record the images"));
                        return 1;
                    }
                    seconds = runEngine(images, mode != QLatin1String("engine"), &problem);
                }
                const QList<testing::NginxServer::LogEntry> log = nginx.accessLog();
                QSet<qint64> connections;
                for (int i = logged; i < log.size(); ++i)
                    connections.insert(log.at(i).connection);
                const int requests = log.size() - logged;
                logged = log.size();
                if (seconds < 0 || !verify(root, set, outDir, &problem)) {
                    print(QStringLiteral("%1 %2 round %3: FAILED (%4)")
                              .arg(tag, mode)
                              .arg(round + 1)
                              .arg(problem));
                    ok = false;
                    break;
                }
                print(QStringLiteral("  %1 %2 round %3: %4 s (%5 requests on %6 connections)")
                          .arg(tag, mode.leftJustified(12))
                          .arg(round + 1)
                          .arg(seconds, 0, 'f', 3)
                          .arg(requests)
                          .arg(connections.size()));
                (mode == QLatin1String("curl")           ? curl
                 : mode == QLatin1String("engine+cache") ? engineCached
                                                         : engine)
                    .append(seconds);
                QDir(outDir).removeRecursively();
                QDir(Config::cacheDir()).removeRecursively();
            }
        }
        if (!ok)
            break;
        const double e = median(engine);
        const double c = median(curl);
        print(QStringLiteral("%1: engine %2 s, curl %3 s, ratio engine/curl %4 (median)")
                  .arg(tag)
                  .arg(e, 0, 'f', 3)
                  .arg(c, 0, 'f', 3)
                  .arg(c > 0 ? e / c : 0, 0, 'f', 2));
        if (!engineCached.isEmpty()) {
            const double ec = median(engineCached);
            print(QStringLiteral("%1: engine with per-worker disk cache %2 s, ratio to curl %3")
                      .arg(tag)
                      .arg(ec, 0, 'f', 3)
                      .arg(c > 0 ? ec / c : 0, 0, 'f', 2));
        }
    }
    print(QStringLiteral("peak memory of the driver (ru_maxrss): %1 MB (%2 MB before the runs)")
              .arg(peakRssKb() / 1024.0, 0, 'f', 1)
              .arg(rssBefore / 1024.0, 0, 'f', 1));
    ImageDB::instance()->flushImageSuccess();
    return ok ? 0 : 1;
}
