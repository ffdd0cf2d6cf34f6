#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <memory>
#include <vector>

#include "Database/FolderNames.h"
#include "DemoSite.h"
#include "Download/AlbumControl.h"
#include "cli/GetSandbox.h"
#include "cli/ManifestCheck.h"
#include "common/ProcessMemory.h"
#include "common/TestEnvironment.h"

namespace {

const QString kBlocked = QStringLiteral("7000000001");
// One user per case below, each with an album of one image.
const QString kHostileBase = QStringLiteral("71000000");

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kPeakBoundKb = 300 * 1024;

QString hostileUser(int row)
{
    return kHostileBase + QStringLiteral("%1").arg(row, 2, 10, QLatin1Char('0'));
}

struct HostileCase
{
    QString name;
    DemoFault fault;
    QStringList options;
    bool downloaded = false;
    QString reason; // on standard error, for a failed image
    int boundMs = 0;
};

QList<HostileCase> hostileCases()
{
    QList<HostileCase> cases;
    HostileCase huge{QStringLiteral("2 GiB image, announced"),
                     {},
                     {},
                     false,
                     QStringLiteral("bytes announced, the limit is 512 MiB"),
                     15000};
    huge.fault.bodyBytes = 2048 * kMiB;
    cases.append(huge);
    HostileCase endless{QStringLiteral("endless chunked image"),          {},   {}, false,
                        QStringLiteral("more than the limit of 512 MiB"), 20000};
    endless.fault.endless = true;
    cases.append(endless);
    HostileCase unframed{QStringLiteral("endless image without framing"),  {},   {}, false,
                         QStringLiteral("more than the limit of 512 MiB"), 20000};
    unframed.fault.endless = true;
    unframed.fault.noContentLength = true;
    cases.append(unframed);
    HostileCase bomb{QStringLiteral("gzip bomb of 4 GiB"),     {},   {}, false,
                     QStringLiteral("Content-Encoding: gzip"), 15000};
    bomb.fault.gzipBomb = 4096 * kMiB;
    cases.append(bomb);
    HostileCase gzip{QStringLiteral("server that compresses when asked"), {}, {}, true, {}, 15000};
    gzip.fault.gzip = true;
    cases.append(gzip);
    HostileCase large{QStringLiteral("300 MiB image"), {}, {}, true, {}, 20000};
    large.fault.bodyBytes = 300 * kMiB;
    cases.append(large);
    HostileCase lowered{QStringLiteral("100 MiB image over --max-image-size 64"),   {},
                        {QStringLiteral("--max-image-size"), QStringLiteral("64")}, false,
                        QStringLiteral("bytes announced, the limit is 64 MiB"),     15000};
    lowered.fault.bodyBytes = 100 * kMiB;
    cases.append(lowered);
    return cases;
}

} // namespace

// The engine as pavona-weibo-get runs it, against disks and servers that work against it:
// what the user is told, and what the run costs.
class TestImageLimits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // First: the runs started by initTestCase are watched only while a test waits in the
    // event loop.
    void hostileServers_data();
    void hostileServers();
    void failuresSayWhy();

private:
    // One run of pavona-weibo-get per hostile case, all started at once, with what the
    // parent saw of it.
    struct Child
    {
        std::unique_ptr<testing::GetSandbox> sandbox;
        std::unique_ptr<QProcess> process;
        qint64 pid = 0;
        qint64 peakKb = 0;
        qint64 tookMs = -1;
    };

    QStringList arguments(const QString &userId) const;
    void startHostileRuns();
    void samplePeaks();

    DemoSite m_site;
    std::vector<Child> m_children;
    QElapsedTimer m_clock;
    QTimer m_sampler;
};

void TestImageLimits::initTestCase()
{
    QVERIFY2(QFileInfo(testing::getProgram()).isExecutable(), qPrintable(testing::getProgram()));
    QVERIFY(m_site.listen());
    SiteModel model;
    model.users = {testing::demoUser(kBlocked, QStringLiteral("满盘"), {8})};
    const QList<HostileCase> cases = hostileCases();
    for (int i = 0; i < cases.size(); ++i) {
        DemoUser user =
            testing::demoUser(hostileUser(i), QStringLiteral("敌意%1").arg(i), {1}, 20000);
        user.albums[0].images[0].fault = cases[i].fault;
        model.users.append(user);
    }
    m_site.setSite(model);
    startHostileRuns();
}

void TestImageLimits::startHostileRuns()
{
    // Each run takes a couple of seconds of page loading; side by side they take no longer.
    const QList<HostileCase> cases = hostileCases();
    m_clock.start();
    for (int i = 0; i < cases.size(); ++i) {
        Child child;
        child.sandbox = std::make_unique<testing::GetSandbox>();
        child.process = child.sandbox->start(cases[i].options + arguments(hostileUser(i)));
        child.pid = child.process->processId();
        m_children.push_back(std::move(child));
    }
    for (Child &child : m_children) {
        Child *watched = &child;
        connect(child.process.get(), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
                this, [this, watched] { watched->tookMs = m_clock.elapsed(); });
    }
    // The kernel keeps each child's high-water mark; reading it every 50 ms while the
    // child runs sees it within one sample of its end.
    connect(&m_sampler, &QTimer::timeout, this, &TestImageLimits::samplePeaks);
    m_sampler.start(50);
    samplePeaks();
}

void TestImageLimits::samplePeaks()
{
    for (Child &child : m_children) {
        if (child.tookMs < 0)
            child.peakKb = qMax(child.peakKb, testing::peakMemoryKiB(child.pid));
    }
}

QStringList TestImageLimits::arguments(const QString &userId) const
{
    return {QStringLiteral("--photo-root"), m_site.baseUrl(), QStringLiteral("--all"), userId};
}

void TestImageLimits::failuresSayWhy()
{
    // The user's folder cannot be made: a file stands where it should be. (A folder without
    // write permission would not stop root; this stops everyone.)
    testing::GetSandbox sandbox;
    QVERIFY(QDir().mkpath(sandbox.saveRoot()));
    const QString userFolder =
        sandbox.saveRoot() + QLatin1Char('/') + FolderNames::plainName(QStringLiteral("满盘"));
    QFile blocker(userFolder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const testing::GetResult result = sandbox.run(arguments(kBlocked));
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(testing::summaryNumber(result.out, QStringLiteral("images failed")), 8);
    const QString albumFolder = AlbumControl::albumSavePath(
        sandbox.saveRoot() + QLatin1Char('/'), QStringLiteral("满盘"), QStringLiteral("相册1"));
    const QString why = QStringLiteral("Cannot make the folder %1: %2 is a file, not a folder")
                            .arg(albumFolder, userFolder);
    // The first few failures, each with its reason; the rest only in the log.
    QCOMPARE(result.err.count(why), 5);
    QCOMPARE(result.err.count(QStringLiteral("further failures are in the log only")), 1);
    // Five workers fail in any order; each line names its image and album.
    const QRegularExpression named(
        QStringLiteral("image [1-8] in %1 failed: ").arg(QRegularExpression::escape(albumFolder)));
    QVERIFY2(result.err.count(named) == 5, qPrintable(result.err));
    QVERIFY(QFileInfo(userFolder).isFile());
}

void TestImageLimits::hostileServers_data()
{
    QTest::addColumn<int>("row");
    const QList<HostileCase> cases = hostileCases();
    for (int i = 0; i < cases.size(); ++i)
        QTest::newRow(qPrintable(cases[i].name)) << i;
}

void TestImageLimits::hostileServers()
{
    QFETCH(int, row);
    const HostileCase hostile = hostileCases().at(row);
    Child &child = m_children.at(size_t(row));

    QTRY_VERIFY_WITH_TIMEOUT(child.tookMs >= 0, hostile.boundMs + 10000);
    const qint64 tookMs = child.tookMs;
    const qint64 peakKb = child.peakKb;
    QProcess *process = child.process.get();
    testing::GetResult result;
    result.crashed = process->exitStatus() != QProcess::NormalExit;
    result.exitCode = process->exitCode();
    result.out = QString::fromUtf8(process->readAllStandardOutput());
    result.err = QString::fromUtf8(process->readAllStandardError());
    qInfo("%s: %s in %lld ms, peak RSS %lld MB", qPrintable(hostile.name),
          hostile.downloaded ? "downloaded" : "failed", tookMs, peakKb / 1024);

    QVERIFY2(!result.crashed, qPrintable(result.err));
    QVERIFY2(tookMs < hostile.boundMs, qPrintable(QString::number(tookMs)));
    QVERIFY2(peakKb > 0 && peakKb < kPeakBoundKb, qPrintable(QString::number(peakKb)));
    QCOMPARE(testing::summaryNumber(result.out, QStringLiteral("images downloaded")),
             hostile.downloaded ? 1 : 0);
    QCOMPARE(testing::summaryNumber(result.out, QStringLiteral("images failed")),
             hostile.downloaded ? 0 : 1);
    QCOMPARE(result.exitCode, hostile.downloaded ? 0 : 1);
    if (!hostile.reason.isEmpty())
        QVERIFY2(result.err.contains(hostile.reason), qPrintable(result.err));
    const testing::GetSandbox &sandbox = *child.sandbox;
    const QString folder =
        AlbumControl::albumSavePath(sandbox.saveRoot() + QLatin1Char('/'),
                                    QStringLiteral("敌意%1").arg(row), QStringLiteral("相册1"));
    QCOMPARE(testing::partialFiles(sandbox.home()), QStringList());
    const QStringList saved = QDir(folder).entryList(QDir::Files);
    QCOMPARE(saved.size(), hostile.downloaded ? 1 : 0);
    if (hostile.downloaded && hostile.fault.bodyBytes > 0) {
        const QString path = QStringLiteral("/large/") +
                             m_site.site().users.at(row + 1).albums.at(0).images.at(0).file;
        QCOMPARE(testing::sha256Of(QDir(folder).filePath(saved.first())),
                 m_site.largeBodySha256(path, hostile.fault.bodyBytes));
    }
}

PAVONA_TEST_MAIN(TestImageLimits)
#include "tst_imagelimits.moc"
