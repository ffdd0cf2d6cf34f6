// Throughput of the image engine against curl and wget2, all fetching the same URL lists
// from a local nginx, in turns. Not a test: run it through bench/engine/run.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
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
#include "Logger/FileAppender.h"
#include "Logger/Logger.h"
#include "Transfer/ImageControl.h"
#include "Transfer/ImagePlacement.h"
#include "Transfer/TakenNames.h"
#include "Transfer/UntaggedFiles.h"
#include "base/at_exit.h"
#include "common/NginxServer.h"
#include "common/TestCa.h"
#include "common/TestEnvironment.h"

#include <sys/resource.h>
#include <unistd.h>

namespace {

struct FileSet
{
    QString name;
    int count = 0;
    int bytes = 0;
    QStringList paths;   // relative to the served root
    bool secure = false; // fetched over https
};

struct Options
{
    int rounds = 5;
    int smallCount = 500;
    int smallBytes = 200 * 1024;
    int largeCount = 50;
    int largeBytes = 5 * 1024 * 1024;
    QString curl = QStringLiteral("curl");
    QString wget2 = QStringLiteral("wget2"); // empty or not found: left out
    bool threads = false;                    // print the engine's CPU by thread
    bool https = true;                       // the small set once more over https
    bool httpsOnly = false;                  // that set alone
    bool trace = false;                      // the log at the Trace level too
};

// Wall time and CPU (user + system) of one fetch of a set.
struct Timing
{
    double seconds = -1;
    double cpuSeconds = 0;
    // Of it, the kernel's (system time).
    double systemSeconds = 0;
    // The engine's, by thread name (the driver's own thread included), and of it the kernel's.
    QMap<QString, double> byThread;
    QMap<QString, double> systemByThread;
};

struct ThreadTimes
{
    QString name;
    double cpu = 0;
    double system = 0;
};

// CPU seconds of each thread of this process by its id, with its name.
QMap<QString, ThreadTimes> threadCpu()
{
    QMap<QString, ThreadTimes> threads;
    const double tick = double(sysconf(_SC_CLK_TCK));
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const int open = line.indexOf('(');
        const int close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        // After the name: state, then 10 more fields before utime and stime.
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 13)
            continue;
        ThreadTimes times;
        times.name = QString::fromUtf8(line.mid(open + 1, close - open - 1));
        times.system = fields.at(12).toDouble() / tick;
        times.cpu = fields.at(11).toDouble() / tick + times.system;
        // The scheduler's own count is in nanoseconds, not in ticks of 10 ms.
        QFile schedstat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (schedstat.open(QIODevice::ReadOnly)) {
            bool ok = false;
            const double ns = schedstat.readAll().split(' ').value(0).toDouble(&ok);
            if (ok)
                times.cpu = ns / 1e9;
        }
        threads.insert(tid, times);
    }
    return threads;
}

// What each kind of thread spent between two readings, by name.
void cpuByThreadName(const QMap<QString, ThreadTimes> &before,
                     const QMap<QString, ThreadTimes> &after, Timing &timing)
{
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const ThreadTimes earlier = before.value(it.key());
        timing.byThread[it->name] += it->cpu - earlier.cpu;
        timing.systemByThread[it->name] += it->system - earlier.system;
    }
}

double systemSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + systemSeconds(who);
}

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

// A JPEG of exactly bytes bytes: a JFIF header, one scan of random bytes (every 0xFF stuffed,
// as an encoder writes it) and the end marker, so that the engine walks it as it walks a photo.
QByteArray jpegOf(QRandomGenerator &generator, int bytes)
{
    static const QByteArray head =
        QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20) +
        QByteArray("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    const int scanBytes = qMax(bytes - head.size() - 2, 0);
    QVector<quint32> words((scanBytes + 3) / 4);
    generator.fillRange(words.data(), words.size());
    QByteArray scan(reinterpret_cast<const char *>(words.constData()), scanBytes);
    scan.replace(QByteArray("\xFF", 1), QByteArray("\xFF\x00", 2));
    scan.truncate(scanBytes);
    if (scan.endsWith('\xFF'))
        scan[scan.size() - 1] = '\0';
    return head + scan + QByteArray("\xFF\xD9", 2);
}

bool makeFiles(const QString &root, FileSet &set, quint32 seed)
{
    QDir().mkpath(root + QLatin1Char('/') + set.name);
    QRandomGenerator generator(seed);
    for (int i = 0; i < set.count; ++i) {
        const QByteArray bytes = jpegOf(generator, set.bytes);
        const QString relative =
            QStringLiteral("%1/%2.jpg").arg(set.name).arg(i, 4, 10, QLatin1Char('0'));
        QFile file(root + QLatin1Char('/') + relative);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != set.bytes)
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

// The engine's CPU is the whole driver's while it runs: the workers, Qt's network threads and
// the database thread that records the successes.
Timing runEngine(const QVector<RemoteImage> &images, QString *problem)
{
    ImageControl control;
    control.setLimits(ImageLimits::of(RunTarget::fromSettings(*Config::instance(), QString())));
    QSignalSpy finished(&control, &ImageControl::finishedImage);
    Timing timing;
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    const double systemBefore = systemSeconds(RUSAGE_SELF);
    const auto threadsBefore = threadCpu();
    QElapsedTimer clock;
    clock.start();
    // As the album control does when an album begins: the folder's names and untagged files,
    // read once.
    const QString folder = images.isEmpty() ? QString() : images.first().directory;
    const AlbumFiles files = ImagePlacement::albumFiles(folder);
    UntaggedFiles::offer(folder, files.untagged);
    TakenNames::offer(folder, files.names);
    control.addImages(images);
    control.startGetImage();
    if (!finished.wait(600000)) {
        *problem = QStringLiteral("no end of the album");
        return timing;
    }
    timing.seconds = clock.nsecsElapsed() / 1e9;
    UntaggedFiles::withdraw(folder);
    TakenNames::withdraw(folder);
    timing.cpuSeconds = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    timing.systemSeconds = systemSeconds(RUSAGE_SELF) - systemBefore;
    cpuByThreadName(threadsBefore, threadCpu(), timing);
    if (control.failedInRun() != 0) {
        *problem = QStringLiteral("%1 images failed").arg(control.failedInRun());
        timing.seconds = -1;
    }
    return timing;
}

bool writeList(const QString &path, const QString &text, QString *problem)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(text.toUtf8()) != text.toUtf8().size()) {
        *problem = QStringLiteral("cannot write ") + path;
        return false;
    }
    return true;
}

// A client in a process of its own; its CPU is what the kernel counts for the child once it
// has been waited for (nginx, the other child, runs on and is not counted).
Timing runClient(const QString &program, const QStringList &arguments, QString *problem)
{
    Timing timing;
    QProcess client;
    // curl's parallel progress meter shows even when silent; keep it for a failure.
    client.setProcessChannelMode(QProcess::MergedChannels);
    const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    const double systemBefore = systemSeconds(RUSAGE_CHILDREN);
    QElapsedTimer clock;
    clock.start();
    client.start(program, arguments);
    if (!client.waitForFinished(600000) || client.exitStatus() != QProcess::NormalExit ||
        client.exitCode() != 0) {
        *problem = program + QStringLiteral(" failed: ") + client.errorString() + QLatin1Char(' ') +
                   QString::fromLocal8Bit(client.readAll());
        return timing;
    }
    timing.seconds = clock.nsecsElapsed() / 1e9;
    timing.cpuSeconds = cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
    timing.systemSeconds = systemSeconds(RUSAGE_CHILDREN) - systemBefore;
    return timing;
}

Timing runCurl(const Options &options, const FileSet &set, const QString &baseUrl,
               const QString &outDir, const QString &listPath, QString *problem)
{
    const QStringList trust = set.secure ? QStringList{QStringLiteral("--cacert"),
                                                       testing::TestCa::instance().authorityPath()}
                                         : QStringList();
    QDir().mkpath(outDir);
    QString list;
    for (const QString &relative : set.paths) {
        list += QStringLiteral("url = \"%1%2\"\noutput = \"%3/%4\"\n")
                    .arg(baseUrl, relative, outDir, QFileInfo(relative).fileName());
    }
    if (!writeList(listPath, list, problem))
        return Timing();
    return runClient(options.curl,
                     QStringList{QStringLiteral("--parallel"), QStringLiteral("--parallel-max"),
                                 QStringLiteral("5"), QStringLiteral("--silent"),
                                 QStringLiteral("--show-error"), QStringLiteral("--fail"),
                                 QStringLiteral("--config"), listPath} +
                         trust,
                     problem);
}

Timing runWget2(const Options &options, const FileSet &set, const QString &baseUrl,
                const QString &outDir, const QString &listPath, QString *problem)
{
    const QStringList trust = set.secure ? QStringList{QStringLiteral("--ca-certificate=") +
                                                       testing::TestCa::instance().authorityPath()}
                                         : QStringList();
    QDir().mkpath(outDir);
    QString list;
    for (const QString &relative : set.paths)
        list += baseUrl + relative + QLatin1Char('\n');
    if (!writeList(listPath, list, problem))
        return Timing();
    // No configuration, cookies or HSTS file of anyone's; as the engine, nothing offered but
    // the bytes as they are.
    return runClient(options.wget2,
                     QStringList{QStringLiteral("--no-config"), QStringLiteral("--max-threads=5"),
                                 QStringLiteral("--quiet"), QStringLiteral("--no-hsts"),
                                 QStringLiteral("--no-cookies"),
                                 QStringLiteral("--compression=identity"),
                                 QStringLiteral("--directory-prefix"), outDir,
                                 QStringLiteral("--input-file"), listPath} +
                         trust,
                     problem);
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
        } else if (arg == QLatin1String("--curl")) {
            options.curl = next;
            ++i;
        } else if (arg == QLatin1String("--wget2")) {
            options.wget2 = next;
            ++i;
        } else if (arg == QLatin1String("--no-wget2")) {
            options.wget2.clear();
        } else if (arg == QLatin1String("--threads")) {
            options.threads = true;
        } else if (arg == QLatin1String("--no-https")) {
            options.https = false;
        } else if (arg == QLatin1String("--https-only")) {
            options.httpsOnly = true;
        } else if (arg == QLatin1String("--trace")) {
            options.trace = true;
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
    // Throw-away HOME, cache and working folder: the image database must not touch the real
    // ones.
    testing::ProcessSandbox sandbox;
    base::AtExitManager atExit;
    registerRecordTypes();
    QCoreApplication app(argc, argv);
    // Logging as the program sets it up: a file in the (throw-away) working folder.
    Log::instance()->InitializeLogger();

    Options options;
    if (!parseOptions(app.arguments(), options)) {
        print(QStringLiteral("usage: bench_engine [--rounds N] [--small COUNT] [--small-kb KB] "
                             "[--large COUNT] [--large-kb KB] "
                             "[--curl PROGRAM] [--wget2 PROGRAM | --no-wget2] [--threads] "
                             "[--no-https | --https-only] [--trace]"));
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
    if (!options.wget2.isEmpty() && QStandardPaths::findExecutable(options.wget2).isEmpty()) {
        print(QStringLiteral("wget2 not found (scripts/bootstrap --bench installs it): left out"));
        options.wget2.clear();
    }

    QTemporaryDir work;
    const QString root = work.filePath(QStringLiteral("www"));
    if (options.trace) {
        // As LOG_THRESHOLD=0 writes it: every request and image, in a second file.
        auto *appender = new FileAppender(work.filePath(QStringLiteral("trace.log")));
        appender->setThreshold(Logger::Trace);
        appender->setFormat(QStringLiteral("[%-5l][%t][%c]:%m\n"));
        Logger::registerAppender(appender);
    }
    QVector<FileSet> sets;
    sets.append({QStringLiteral("small"), options.smallCount, options.smallBytes, {}, false});
    sets.append({QStringLiteral("large"), options.largeCount, options.largeBytes, {}, false});
    for (int i = 0; i < sets.size(); ++i) {
        if (sets[i].count > 0 && !makeFiles(root, sets[i], quint32(i + 1))) {
            print(QStringLiteral("cannot write the files to serve"));
            return 1;
        }
    }
    if (options.https && sets.first().count > 0) {
        FileSet secure = sets.first();
        secure.secure = true;
        sets.append(secure);
    }

    testing::NginxServer nginx(root);
    if (!nginx.start()) {
        print(QStringLiteral("nginx did not start: ") + nginx.errorText());
        return 1;
    }
    // The same files over https, with a certificate of a CA made for the run, which the engine
    // (through Qt's default configuration), curl and wget2 are told to trust.
    testing::TestCa &ca = testing::TestCa::instance();
    testing::NginxServer secureNginx(root);
    if (options.https) {
        if (!ca.isValid()) {
            print(QStringLiteral("no test CA: ") + ca.errorText());
            return 1;
        }
        ca.trust();
        secureNginx.setTls(ca.serverCertificatePath(), ca.serverKeyPath());
        if (!secureNginx.start()) {
            print(QStringLiteral("nginx (https) did not start: ") + secureNginx.errorText());
            return 1;
        }
    }
    Config::instance()->setNamePrefix(false);
    Config::instance()->setNameType(0);

    print(
        QStringLiteral("engine vs curl --parallel --parallel-max 5%1, nginx on %2, %3 rounds")
            .arg(options.wget2.isEmpty() ? QString() : QStringLiteral(" and wget2 --max-threads=5"))
            .arg(nginx.baseUrl())
            .arg(options.rounds));
    const long rssBefore = peakRssKb();
    bool ok = true;
    QMap<const testing::NginxServer *, int> logged; // access log lines already accounted for
    for (const FileSet &set : qAsConst(sets)) {
        if (set.count == 0 || (options.httpsOnly && !set.secure))
            continue;
        QMap<QString, QVector<Timing>> timings;
        const QString tag = QStringLiteral("%1 x %2 KB%3")
                                .arg(set.count)
                                .arg(set.bytes / 1024)
                                .arg(set.secure ? QStringLiteral(" https") : QString());
        testing::NginxServer &server = set.secure ? secureNginx : nginx;
        const QString baseUrl = server.baseUrl();
        for (int round = 0; round < options.rounds && ok; ++round) {
            // Alternate who goes first, so that none always meets a warm page cache.
            QStringList order = {QStringLiteral("engine"), QStringLiteral("curl")};
            if (!options.wget2.isEmpty())
                order.append(QStringLiteral("wget2"));
            if (round % 2)
                std::reverse(order.begin(), order.end());
            for (const QString &mode : qAsConst(order)) {
                const QString outDir = work.filePath(QStringLiteral("out-%1%2-%3-%4")
                                                         .arg(set.name)
                                                         .arg(set.secure ? "s" : "")
                                                         .arg(mode)
                                                         .arg(round));
                const QString listPath = work.filePath(QStringLiteral("list.txt"));
                QString problem;
                Timing timing;
                if (mode == QLatin1String("curl")) {
                    timing = runCurl(options, set, baseUrl, outDir, listPath, &problem);
                } else if (mode == QLatin1String("wget2")) {
                    timing = runWget2(options, set, baseUrl, outDir, listPath, &problem);
                } else {
                    QVector<RemoteImage> images = imagesFor(set, baseUrl, outDir);
                    if (!registerImages(images, QFileInfo(outDir).fileName())) {
                        print(QStringLiteral("cannot record the images"));
                        return 1;
                    }
                    timing = runEngine(images, &problem);
                }
                const QList<testing::NginxServer::LogEntry> log = server.accessLog();
                QSet<qint64> connections;
                for (int i = logged[&server]; i < log.size(); ++i)
                    connections.insert(log.at(i).connection);
                const int requests = log.size() - logged[&server];
                const QString protocol = log.isEmpty() ? QString() : log.last().protocol;
                logged[&server] = log.size();
                if (timing.seconds < 0 || !verify(root, set, outDir, &problem)) {
                    print(QStringLiteral("%1 %2 round %3: FAILED (%4)")
                              .arg(tag, mode)
                              .arg(round + 1)
                              .arg(problem));
                    ok = false;
                    break;
                }
                print(QStringLiteral("  %1 %2 round %3: %4 s, CPU %5 s (system %6 s; %7 requests "
                                     "on %8 connections, %9)")
                          .arg(tag, mode.leftJustified(12))
                          .arg(round + 1)
                          .arg(timing.seconds, 0, 'f', 3)
                          .arg(timing.cpuSeconds, 0, 'f', 3)
                          .arg(timing.systemSeconds, 0, 'f', 3)
                          .arg(requests)
                          .arg(connections.size())
                          .arg(protocol));
                timings[mode].append(timing);
                QDir(outDir).removeRecursively();
            }
        }
        if (!ok)
            break;
        const auto wall = [&timings](const QString &mode) {
            QVector<double> values;
            for (const Timing &timing : timings.value(mode))
                values.append(timing.seconds);
            return median(values);
        };
        const auto cpu = [&timings](const QString &mode) {
            QVector<double> values;
            for (const Timing &timing : timings.value(mode))
                values.append(timing.cpuSeconds);
            return median(values);
        };
        const auto system = [&timings](const QString &mode) {
            QVector<double> values;
            for (const Timing &timing : timings.value(mode))
                values.append(timing.systemSeconds);
            return median(values);
        };
        const double e = wall(QStringLiteral("engine"));
        const double c = wall(QStringLiteral("curl"));
        print(QStringLiteral("%1: engine %2 s, curl %3 s, ratio engine/curl %4 (median)")
                  .arg(tag)
                  .arg(e, 0, 'f', 3)
                  .arg(c, 0, 'f', 3)
                  .arg(c > 0 ? e / c : 0, 0, 'f', 2));
        if (timings.contains(QStringLiteral("wget2"))) {
            const double w = wall(QStringLiteral("wget2"));
            const double ratio = w > 0 ? e / w : 0;
            print(QStringLiteral("%1: wget2 %2 s, ratio engine/wget2 %3, goal <= 1.00: %4")
                      .arg(tag)
                      .arg(w, 0, 'f', 3)
                      .arg(ratio, 0, 'f', 2)
                      .arg(ratio <= 1.0 ? QStringLiteral("met") : QStringLiteral("MISSED")));
        }
        QString cpuLine = QStringLiteral("%1: CPU (user + system) engine %2 s, curl %3 s")
                              .arg(tag)
                              .arg(cpu(QStringLiteral("engine")), 0, 'f', 3)
                              .arg(cpu(QStringLiteral("curl")), 0, 'f', 3);
        if (timings.contains(QStringLiteral("wget2")))
            cpuLine += QStringLiteral(", wget2 %1 s").arg(cpu(QStringLiteral("wget2")), 0, 'f', 3);
        const double cc = cpu(QStringLiteral("curl"));
        // The goal is the small images': where a file's own cost is most of an image's.
        const double cpuRatio = cc > 0 ? cpu(QStringLiteral("engine")) / cc : 0;
        const QString goal =
            set.name == QLatin1String("small")
                ? QStringLiteral(", goal <= 1.30: %1")
                      .arg(cpuRatio <= 1.3 ? QStringLiteral("met") : QStringLiteral("MISSED"))
                : QString();
        print(cpuLine + QStringLiteral(", ratio engine/curl %1%2; system engine %3 s, curl %4 s")
                            .arg(cpuRatio, 0, 'f', 2)
                            .arg(goal)
                            .arg(system(QStringLiteral("engine")), 0, 'f', 3)
                            .arg(system(QStringLiteral("curl")), 0, 'f', 3));
        if (options.threads) {
            // Clock ticks of the kernel (10 ms): a sum over the rounds, not a median.
            QMap<QString, double> sum;
            QMap<QString, double> systemSum;
            for (const Timing &timing : timings.value(QStringLiteral("engine"))) {
                for (auto it = timing.byThread.cbegin(); it != timing.byThread.cend(); ++it)
                    sum[it.key()] += it.value();
                for (auto it = timing.systemByThread.cbegin(); it != timing.systemByThread.cend();
                     ++it)
                    systemSum[it.key()] += it.value();
            }
            QStringList parts;
            for (auto it = sum.cbegin(); it != sum.cend(); ++it) {
                if (it.value() > 0)
                    parts.append(QStringLiteral("%1 %2 s (system %3 s)")
                                     .arg(it.key())
                                     .arg(it.value(), 0, 'f', 2)
                                     .arg(systemSum.value(it.key()), 0, 'f', 2));
            }
            print(QStringLiteral("%1: engine CPU by thread, all rounds: %2")
                      .arg(tag, parts.join(QStringLiteral(", "))));
        }
    }
    print(QStringLiteral("peak memory of the driver (ru_maxrss): %1 MB (%2 MB before the runs)")
              .arg(peakRssKb() / 1024.0, 0, 'f', 1)
              .arg(rssBefore / 1024.0, 0, 'f', 1));
    ImageDB::instance()->flushImageSuccess();
    return ok ? 0 : 1;
}
