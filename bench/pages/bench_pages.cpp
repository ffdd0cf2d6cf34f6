// Memory and time of the hidden pages over a long run: loads album pages of the demo site
// through the real scrapers and prints the resident memory every 100 loads, so that one can see
// it level off; with --full, a whole run (album list, every page, every image) through the
// engine. Not a test: run it through bench/pages/run.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebFrame>
#include <QWebPage>
#include <QWebSettings>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "Common/Config.h"
#include "Common/Log.h"
#include "Common/Records.h"
#include "Database/ImageDB.h"
#include "Download/CoverControl.h"
#include "Download/DownloadControl.h"
#include "PageParser/AlbumAnalyze.h"
#include "PageParser/AlbumPageDownload.h"
#include "Transfer/ImageControl.h"
#include "base/at_exit.h"
#include "common/TestEnvironment.h"

namespace {

const QString kUser = QStringLiteral("5000000001");

struct Options
{
    int albums = 30;
    int images = 900;
    int imageBytes = 3000;
    int loads = 1200;
    int report = 100;
    bool full = false;
    bool imagesOff = false;
    QString oldScripts;
};

void print(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

qint64 statusKb(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

QString memory()
{
    return QStringLiteral("RSS %1 MB, peak %2 MB")
        .arg(statusKb("VmRSS:") / 1024, 4)
        .arg(statusKb("VmHWM:") / 1024, 4);
}

bool parseOptions(const QStringList &args, Options &options)
{
    // Options that take a count above zero.
    const QHash<QString, int *> numbers{{QStringLiteral("--albums"), &options.albums},
                                        {QStringLiteral("--images"), &options.images},
                                        {QStringLiteral("--image-bytes"), &options.imageBytes},
                                        {QStringLiteral("--loads"), &options.loads},
                                        {QStringLiteral("--report"), &options.report}};
    for (int i = 1; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (int *target = numbers.value(arg)) {
            if (i + 1 >= args.size())
                return false;
            bool ok = false;
            *target = args.at(++i).toInt(&ok);
            if (!ok || *target <= 0)
                return false;
        } else if (arg == QLatin1String("--full")) {
            options.full = true;
        } else if (arg == QLatin1String("--images-off")) {
            options.imagesOff = true;
        } else if (arg == QLatin1String("--old-scripts") && i + 1 < args.size()) {
            options.oldScripts = args.at(++i);
        } else {
            return false;
        }
    }
    return true;
}

// The demo site in a process of its own: its image cache is not the program's memory.
class SiteProcess final
{
public:
    bool start(const Options &options, const QString &folder)
    {
        QJsonArray albums;
        for (int a = 1; a <= options.albums; ++a) {
            albums.append(
                QJsonObject{{QStringLiteral("id"), a},
                            {QStringLiteral("title"), QStringLiteral("相册%1").arg(a)},
                            {QStringLiteral("generate"),
                             QJsonObject{{QStringLiteral("count"), options.images},
                                         {QStringLiteral("bytes"), options.imageBytes}}}});
        }
        const QJsonObject site{
            {QStringLiteral("users"),
             QJsonArray{QJsonObject{{QStringLiteral("id"), kUser},
                                    {QStringLiteral("nickname"), QStringLiteral("长跑")},
                                    {QStringLiteral("albums"), albums}}}}};
        const QString path = folder + QStringLiteral("/site.json");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(site).toJson()) < 0)
            return false;
        file.close();

        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(
            QStringLiteral(PAVONA_DEMO_SITE),
            {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--site"), path});
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000 && m_process.waitForReadyRead(30000)) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                if (line.startsWith(QLatin1String("listening on "))) {
                    m_base = line.mid(13);
                    return true;
                }
            }
        }
        return false;
    }
    ~SiteProcess()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    QString base() const { return m_base; }
    QString albumUrl(int album) const
    {
        return m_base + kUser + QStringLiteral("/albums/") + QString::number(album);
    }

private:
    QProcess m_process;
    QString m_base;
};

QString readScript(const QString &folder, const QString &name)
{
    QFile file(folder + QLatin1Char('/') + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The scrapers, optionally with the scripts of another version for comparison.
template <typename Parser> class BenchParser final : public Parser
{
public:
    explicit BenchParser(const QString &script)
        : m_script(script)
    {}

protected:
    void LoadScript() override
    {
        if (m_script.isEmpty())
            Parser::LoadScript();
        else if (this->Script().isEmpty())
            this->setScript(m_script);
    }

private:
    QString m_script;
};

// Walks the albums' pages again and again with one analyser and three page scrapers, as the
// album control does but without its pause between pages and without downloading images; the
// pace of page loads (three a second) still holds.
class PageWalker final : public QObject
{
public:
    PageWalker(const Options &options, const SiteProcess &site, ImageDB *db)
        : m_options(options)
        , m_site(site)
        , m_analyzer(readScript(options.oldScripts, QStringLiteral("AlbumAnalyze.js")))
    {
        const QString pageScript =
            readScript(options.oldScripts, QStringLiteral("AlbumPageDownload.js"));
        for (int i = 0; i < 3; ++i)
            m_pages.emplace_back(std::make_unique<BenchParser<AlbumPageDownload>>(pageScript));
        QVector<PageParser *> parsers{&m_analyzer};
        for (auto &page : m_pages)
            parsers.append(page.get());
        for (int i = 0; i < parsers.size(); ++i) {
            PageParser *parser = parsers[i];
            parser->setImageDB(db);
            // A page's time runs from its request, after any wait for the pace of page loads.
            const int slot = i - 1;
            connect(parser->page(), &QWebPage::loadStarted, this, [this, parser, slot] {
                if (parser->page()->mainFrame()->requestedUrl().scheme() == QLatin1String("http"))
                    m_started[slot].start();
            });
            if (options.imagesOff)
                parser->page()->settings()->setAttribute(QWebSettings::AutoLoadImages, false);
        }
        connect(
            &m_analyzer, &PageParser::finished, this, [this](bool ok) { analysed(ok); },
            Qt::QueuedConnection);
        for (int i = 0; i < 3; ++i) {
            m_pages[i]->setSlotNumber(i);
            connect(
                m_pages[i].get(), QOverload<int, bool>::of(&AlbumPageDownload::finished), this,
                [this](int slot, bool ok) { pageDone(slot, ok); }, Qt::QueuedConnection);
        }
    }

    void start()
    {
        m_clock.start();
        nextAlbum();
    }
    bool finished() const { return m_done; }

private:
    void nextAlbum()
    {
        if (checkDone())
            return;
        m_album = m_album % m_options.albums + 1;
        RemoteAlbum album;
        album.title = QStringLiteral("相册%1").arg(m_album);
        m_analyzer.setAlbumContext({album, m_album, QString()});
        m_analyzer.setUrl(m_site.albumUrl(m_album));
        m_analyzer.startDownload();
    }

    void analysed(bool ok)
    {
        loadTook(-1, ok);
        m_queue = m_analyzer.pageUrls();
        for (int i = 0; i < 3; ++i)
            startPage(i);
        if (m_queue.isEmpty() && allFree())
            nextAlbum();
    }

    void startPage(int slot)
    {
        if (m_queue.isEmpty() || checkDone())
            return;
        AlbumPageDownload &page = *m_pages[slot];
        page.setAlbumContext({RemoteAlbum(), m_album, QString()});
        page.setPageIndex(++m_pageIndex);
        page.setUrl(m_queue.takeFirst());
        page.startDownload();
    }

    void pageDone(int slot, bool ok)
    {
        loadTook(slot, ok);
        startPage(slot);
        if (m_queue.isEmpty() && allFree())
            nextAlbum();
    }

    bool allFree() const
    {
        return std::all_of(m_pages.begin(), m_pages.end(),
                           [](const auto &page) { return page->isStopped(); });
    }

    void loadTook(int slot, bool ok)
    {
        m_times.append(m_started[slot].elapsed());
        if (!ok)
            ++m_failed;
        const int loads = PageParser::pageLoads();
        if (loads / m_options.report > m_reported) {
            m_reported = loads / m_options.report;
            std::sort(m_times.begin(), m_times.end());
            print(QStringLiteral("%1 loads  %2 s  %3  page median %4 ms  failed %5")
                      .arg(loads, 6)
                      .arg(m_clock.elapsed() / 1000.0, 7, 'f', 1)
                      .arg(memory())
                      .arg(m_times.value(m_times.size() / 2), 5)
                      .arg(m_failed));
            m_times.clear();
        }
    }

    bool checkDone()
    {
        if (!m_done && PageParser::pageLoads() >= m_options.loads) {
            m_done = true;
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return m_done;
    }

    const Options &m_options;
    const SiteProcess &m_site;
    BenchParser<AlbumAnalyze> m_analyzer;
    std::vector<std::unique_ptr<BenchParser<AlbumPageDownload>>> m_pages;
    QStringList m_queue;
    int m_album = 0;
    int m_pageIndex = 0;
    QHash<int, QElapsedTimer> m_started;
    QVector<qint64> m_times;
    int m_failed = 0;
    int m_reported = 0;
    bool m_done = false;
    QElapsedTimer m_clock;
};

int walkPages(const Options &options, const SiteProcess &site, ImageDB *db)
{
    print(QStringLiteral("%1 album pages through the scrapers, %2 albums of %3 images%4%5")
              .arg(options.loads)
              .arg(options.albums)
              .arg(options.images)
              .arg(options.imagesOff ? QStringLiteral(", image loading off") : QString())
              .arg(options.oldScripts.isEmpty()
                       ? QString()
                       : QStringLiteral(", scripts of ") + options.oldScripts));
    print(QStringLiteral("start: ") + memory());
    PageWalker walker(options, site, db);
    walker.start();
    qApp->exec();
    print(QStringLiteral("end: ") + memory());
    return walker.finished() ? 0 : 1;
}

int fullRun(const Options &options, const SiteProcess &site)
{
    print(QStringLiteral("whole run: %1 albums of %2 images of %3 bytes")
              .arg(options.albums)
              .arg(options.images)
              .arg(options.imageBytes));
    print(QStringLiteral("start: ") + memory());
    QElapsedTimer clock;
    clock.start();

    CoverControl covers;
    QSignalSpy listed(&covers, &CoverControl::finishedCover);
    const RunTarget target = RunTarget::fromSettings(*Config::instance(), kUser);
    covers.setTarget(target);
    covers.setUrl(site.base() + kUser + QStringLiteral("/albums"));
    covers.startGetCover();
    if (!listed.wait(60000) || !listed.first().first().toBool()) {
        print(QStringLiteral("the album list could not be read"));
        return 1;
    }
    print(QStringLiteral("album list: %1 albums in %2 s, %3")
              .arg(covers.albums().size())
              .arg(clock.elapsed() / 1000.0, 0, 'f', 1)
              .arg(memory()));

    DownloadControl control;
    QSignalSpy done(&control, &DownloadControl::finishedAllAlbums);
    int reported = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const int loads = PageParser::pageLoads();
        if (loads / options.report > reported) {
            reported = loads / options.report;
            print(QStringLiteral("%1 loads  %2 s  %3  images %4")
                      .arg(loads, 6)
                      .arg(clock.elapsed() / 1000.0, 7, 'f', 1)
                      .arg(memory())
                      .arg(control.imageControl()->finishedInRun()));
        }
    });
    sampler.start(100);
    control.setAlbums(covers.albums());
    RunTarget user = target;
    user.nicky = covers.nicky().value_or(QString());
    control.start(user);
    const int bound = 60 * 60 * 1000;
    if (!done.wait(bound)) {
        print(QStringLiteral("the run did not end within an hour"));
        return 1;
    }
    print(QStringLiteral("end: %1 s, %2 page loads, %3 images downloaded, %4 failed; %5")
              .arg(clock.elapsed() / 1000.0, 0, 'f', 1)
              .arg(PageParser::pageLoads())
              .arg(control.imageControl()->finishedInRun())
              .arg(control.imageControl()->failedInRun())
              .arg(memory()));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Throw-away HOME, cache and working folder for the database and the downloads.
    testing::ProcessSandbox sandbox;
    base::AtExitManager atExit;
    registerRecordTypes();
    QApplication app(argc, argv);
    Log::instance()->InitializeLogger();

    Options options;
    if (!parseOptions(app.arguments(), options)) {
        print(QStringLiteral("usage: bench_pages [--albums N] [--images N] [--image-bytes N] "
                             "[--loads N] [--report N] [--images-off] [--old-scripts DIR] "
                             "[--full]"));
        return 2;
    }

    QTemporaryDir work;
    SiteProcess site;
    if (!work.isValid() || !site.start(options, work.path())) {
        print(QStringLiteral("the demo site did not start: ") + QStringLiteral(PAVONA_DEMO_SITE));
        return 1;
    }
    Config *config = Config::instance();
    // The hidden pages reach the service's hosts alone: the site is its photo site.
    config->setPhotoRoot(site.base());
    config->setSaveDir(work.filePath(QStringLiteral("save")) + QLatin1Char('/'));
    config->setWaitTime(5);
    config->setRetryTimes(3);

    if (options.full)
        return fullRun(options, site);
    ImageDB db(work.filePath(QStringLiteral("bench.dat")), ImageDB::kDefaultSaveInterval,
               QStringLiteral("bench"));
    return walkPages(options, site, &db);
}
