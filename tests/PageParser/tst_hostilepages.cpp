#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <cstdio>
#include <memory>

#include "Browser/ChromeWebPage.h"
#include "Browser/HiddenPageNetwork.h"
#include "Common/Config.h"
#include "Gzip.h"
#include "HostileServer.h"
#include "PageParser/AlbumAnalyze.h"
#include "PageParser/AlbumPageDownload.h"
#include "PageParser/CoverDownload.h"
#include "ParserFixtures.h"
#include "common/CaptureAppender.h"
#include "common/ProcessMemory.h"
#include "common/RunTargets.h"
#include "common/TestEnvironment.h"

using testing::albumPageHtml;
using testing::CaptureAppender;
using testing::EndlessServer;
using testing::ParserSandbox;
using testing::photoItem;
using testing::QuickParser;

// Pages of servers that are broken or hostile: each must end the run in its time, with a log
// line, and without taking the memory a whole run may use. Each case runs in a process of its
// own, whose peak memory the test reads while it runs.
namespace {

constexpr char kChildVariable[] = "PAVONA_HOSTILE_CASE";

constexpr int kScriptLimitMs = 1500;
constexpr qint64 kMemoryBoundKb = 300 * 1024;

enum Scraper { Cover, Analyze, Page };

enum Case {
    EndlessList,
    GzipBombList,
    SlowList,
    HangingList,
    EndlessAlbumPage,
    RepeatedHangPage,
    EndlessCover,
    EndlessScript
};

// About a megabyte on the wire that a decoder would grow into a gigabyte of zeros: one gzip
// member of a mebibyte of zeros, a thousand times over.
QByteArray gzipBomb()
{
    return Gzip::compress(QByteArray(1024 * 1024, '\0')).repeated(1024);
}

const QByteArray kListStart = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>"
                              "<a class=\"M_linkd name\" href=\"#\">无尽</a>";

QByteArray listAlbum(const QString &cover)
{
    return "<div class=\"m_fav_album\"><div class=\"img_wrap\"><a href=\"/a/1\" title=\"相册\">"
           "<img src=\"" +
           cover.toUtf8() +
           "\"></a></div><p><a class=\"M_linkb\" href=\"/a/1\">x</a>"
           "<span class=\"count\">3张</span></p></div>";
}

// Runs the scraper to its end, which must come exactly once; returns the result its finished
// signal carries at argument resultAt.
template <typename Parser, typename Finished>
bool runToEnd(Parser &parser, Finished finishedSignal, int resultAt, const QString &url,
              int boundMs, bool &once)
{
    QSignalSpy finished(&parser, finishedSignal);
    parser.setUrl(url);
    parser.startDownload();
    once = QTest::qWaitFor([&] { return finished.count() > 0; }, boundMs);
    const bool result = once && finished.first().at(resultAt).toBool();
    once = once && testing::noFurtherSignal(finished, parser) && finished.count() == 1;
    return result;
}

} // namespace

class TestHostilePages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void hostileServers_data();
    void hostileServers();

private:
    void runInChild(int boundMs);

    CaptureAppender *m_log = nullptr;
};

void TestHostilePages::initTestCase()
{
    // Before the first page of the process: the engine reads its limit once.
    ChromeWebPage::setScriptTimeLimit(kScriptLimitMs);
    m_log = CaptureAppender::install();
}

void TestHostilePages::init()
{
    m_log->clear();
}

void TestHostilePages::cleanup()
{
    m_log->dumpIfFailed();
}

void TestHostilePages::hostileServers_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<int>("scraper");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<int>("boundMs");

    QTest::newRow("endless album list") << int(EndlessList) << int(Cover) << false
                                        << QStringLiteral("Answer cut off past") << 15000;
    QTest::newRow("gzip bomb album list")
        << int(GzipBombList) << int(Cover) << false
        << QStringLiteral("Compressed answer (gzip) although none was asked for") << 5000;
    QTest::newRow("slow-loris album list")
        << int(SlowList) << int(Cover) << false << QStringLiteral("获取相册封面超时") << 4000;
    QTest::newRow("album list script that never returns")
        << int(HangingList) << int(Cover) << false
        << QStringLiteral("A page script held the program for") << 3 * kScriptLimitMs + 3000;
    QTest::newRow("endless album page") << int(EndlessAlbumPage) << int(Analyze) << false
                                        << QStringLiteral("Answer cut off past") << 15000;
    QTest::newRow("album page script that hangs again and again")
        << int(RepeatedHangPage) << int(Page) << false
        << QStringLiteral("A page script held the program for") << 3 * kScriptLimitMs + 3000;
    QTest::newRow("endless page script") << int(EndlessScript) << int(Cover) << false
                                         << QStringLiteral("Answer cut off past") << 15000;
    QTest::newRow("endless cover")
        << int(EndlessCover) << int(Cover) << true << QStringLiteral("Cover larger than") << 15000;
}

void TestHostilePages::hostileServers()
{
    QFETCH(int, which);
    QFETCH(int, scraper);
    QFETCH(bool, result);
    QFETCH(QString, logged);
    QFETCH(int, boundMs);
    if (!qEnvironmentVariableIsSet(kChildVariable)) {
        runInChild(boundMs);
        return;
    }

    ParserSandbox sandbox;
    QVERIFY(sandbox.isValid());
    DemoSite &site = sandbox.site();
    const QString base = site.baseUrl();
    std::unique_ptr<EndlessServer> endless;
    QString url;
    switch (Case(which)) {
    case EndlessList:
        endless = std::make_unique<EndlessServer>("Content-Type: text/html; charset=utf-8\r\n",
                                                  kListStart, listAlbum(QStringLiteral("/c.jpg")));
        url = endless->url(QStringLiteral("/albums"));
        break;
    case GzipBombList:
        site.addPage(QStringLiteral("/bomb/albums"), gzipBomb(), "text/html; charset=utf-8",
                     {{"Content-Encoding", "gzip"}});
        url = base + QStringLiteral("bomb/albums");
        break;
    case SlowList: {
        site.addPage(QStringLiteral("/slow/albums"),
                     kListStart + listAlbum(QStringLiteral("/c.jpg")).repeated(200));
        DemoFault slow;
        slow.dripBytes = 1;
        slow.dripIntervalMs = 500;
        site.setFault(QStringLiteral("/slow/albums"), slow);
        url = base + QStringLiteral("slow/albums");
        break;
    }
    case HangingList:
        site.addPage(QStringLiteral("/hang/albums"), kListStart +
                                                         listAlbum(QStringLiteral("/c.jpg")) +
                                                         "<script>while (true) {}</script>");
        url = base + QStringLiteral("hang/albums");
        break;
    case EndlessAlbumPage:
        endless = std::make_unique<EndlessServer>(
            "Content-Type: text/html; charset=utf-8\r\n",
            "<!DOCTYPE html><html><body><span class=\"count\">共3张</span>",
            photoItem(QStringLiteral("/small/a.jpg"), QStringLiteral("无尽")));
        url = endless->url(QStringLiteral("/album"));
        break;
    case RepeatedHangPage:
        site.addPage(QStringLiteral("/hang/page"),
                     albumPageHtml(QByteArray(),
                                   photoItem(QStringLiteral("/small/a.jpg"), QStringLiteral("a")),
                                   "<script>setInterval(function () { while (true) {} }, 20);"
                                   "</script>"));
        url = base + QStringLiteral("hang/page");
        break;
    case EndlessScript:
        endless = std::make_unique<EndlessServer>("Content-Type: application/javascript\r\n",
                                                  "var x = 0;\n", "x = x + 1; // more\n");
        site.addPage(QStringLiteral("/script/albums"),
                     kListStart + listAlbum(QStringLiteral("/c.jpg")) + "<script src=\"" +
                         endless->url(QStringLiteral("/s.js")).toUtf8() + "\"></script>");
        url = base + QStringLiteral("script/albums");
        break;
    case EndlessCover:
        endless = std::make_unique<EndlessServer>("Content-Type: image/jpeg\r\n",
                                                  "\xff\xd8\xff\xe0", QByteArray(64 * 1024, 'x'));
        site.addPage(QStringLiteral("/cover/albums"),
                     kListStart + listAlbum(endless->url(QStringLiteral("/cover.jpg"))));
        url = base + QStringLiteral("cover/albums");
        break;
    }
    // The slow-loris list ends at the page's time-out; every other case must end on its own
    // well before it.
    const int timeoutMs = which == SlowList ? 1500 : 4000;
    QElapsedTimer clock;
    clock.start();
    bool once = false;
    bool got = false;
    if (scraper == Cover) {
        QuickParser<CoverDownload> parser(timeoutMs);
        parser.setImageDB(&sandbox.db());
        parser.setTarget(testing::targetFor(QStringLiteral("1234567890")));
        got = runToEnd(parser, &PageParser::finished, 0, url, boundMs, once);
    } else if (scraper == Analyze) {
        QuickParser<AlbumAnalyze> parser(timeoutMs, 0);
        parser.setImageDB(&sandbox.db());
        got = runToEnd(parser, &PageParser::finished, 0, url, boundMs, once);
    } else {
        QuickParser<AlbumPageDownload> parser(timeoutMs, 0);
        parser.setImageDB(&sandbox.db());
        got = runToEnd(parser, QOverload<int, bool>::of(&AlbumPageDownload::finished), 1, url,
                       boundMs, once);
    }
    const qint64 elapsed = clock.elapsed();
    std::printf("CASE %s in %lld ms, sent %lld bytes\n", got ? "listed" : "failed", elapsed,
                endless ? endless->bytesSent() : 0);
    std::fflush(stdout);

    QVERIFY2(once, "the scraper must finish exactly once, within its bound");
    QCOMPARE(got, result);
    QVERIFY2(m_log->contains(logged), qPrintable(logged));
    QVERIFY2(elapsed < boundMs, qPrintable(QString::number(elapsed)));
}

void TestHostilePages::runInChild(int boundMs)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kChildVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("hostileServers:") + QLatin1String(QTest::currentDataTag())});
    QVERIFY(child.waitForStarted());
    const qint64 pid = child.processId();
    qint64 peak = 0;
    QElapsedTimer clock;
    clock.start();
    while (!child.waitForFinished(50) && clock.elapsed() < boundMs + 20000)
        peak = qMax(peak, testing::peakMemoryKiB(pid));
    const QString output = QString::fromLocal8Bit(child.readAll());
    const QString line =
        output.section(QStringLiteral("CASE "), 1).section(QLatin1Char('\n'), 0, 0);
    std::fprintf(stderr, "%-46s %s, peak RSS %lld MB\n", QTest::currentDataTag(), qPrintable(line),
                 peak / 1024);

    QVERIFY2(child.state() == QProcess::NotRunning, "the case did not end");
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             qPrintable(output));
    QVERIFY2(peak > 0 && peak < kMemoryBoundKb, qPrintable(QString::number(peak)));
}

PAVONA_TEST_MAIN(TestHostilePages)
#include "tst_hostilepages.moc"
