#include <QRegularExpression>
#include <QTest>

#include <csignal>

#include "DemoSite.h"
#include "Download/AlbumControl.h"
#include "cli/GetSandbox.h"
#include "cli/ManifestCheck.h"
#include "common/TestEnvironment.h"

namespace {

const QString kInterrupted = QStringLiteral("6000000001");
const QString kTerminated = QStringLiteral("6000000002");
const QString kKilled = QStringLiteral("6000000003");

constexpr int kImages = 20;
constexpr qint64 kImageBytes = 40000;

int summaryNumber(const QString &out, const QString &label)
{
    const QRegularExpression line(QStringLiteral("^") + QRegularExpression::escape(label) +
                                      QStringLiteral(": (\\d+)$"),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(out);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

} // namespace

class TestGetSignals : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void stopsOnSignal_data();
    void stopsOnSignal();
    void killedRunIsCompletedByTheNext();

private:
    QStringList arguments(const QString &userId) const;
    QString albumFolder(const testing::GetSandbox &sandbox, const QString &userId) const;
    // Every image of the user's album arrives slowly, a little at a time.
    void slowDown(const QString &userId, bool slow);
    // Waits until the run has whole images on disk and others half-way.
    bool waitForMidTransfer(const QString &folder) const;

    DemoSite m_site;
    QJsonDocument m_manifest;
};

void TestGetSignals::initTestCase()
{
    QVERIFY2(QFileInfo(testing::getProgram()).isExecutable(), qPrintable(testing::getProgram()));
    QVERIFY(m_site.listen());
    SiteModel model;
    model.users = {testing::demoUser(kInterrupted, QStringLiteral("中断"), {kImages}, kImageBytes),
                   testing::demoUser(kTerminated, QStringLiteral("终止"), {kImages}, kImageBytes),
                   testing::demoUser(kKilled, QStringLiteral("杀死"), {kImages}, kImageBytes)};
    m_site.setSite(model);
    m_manifest = m_site.manifest();
}

QStringList TestGetSignals::arguments(const QString &userId) const
{
    return {QStringLiteral("--photo-root"), m_site.baseUrl(), QStringLiteral("--all"), userId};
}

QString TestGetSignals::albumFolder(const testing::GetSandbox &sandbox, const QString &userId) const
{
    for (const DemoUser &user : m_site.site().users) {
        if (user.id == userId)
            return AlbumControl::albumSavePath(sandbox.saveRoot() + QLatin1Char('/'), user.nickname,
                                               user.albums.first().title);
    }
    return {};
}

void TestGetSignals::slowDown(const QString &userId, bool slow)
{
    const QJsonObject album = testing::manifestAlbum(m_manifest, userId, 1);
    for (const QJsonValue &image : album.value(QStringLiteral("images")).toArray()) {
        const QString path =
            QStringLiteral("/large/") + image.toObject().value(QStringLiteral("file")).toString();
        if (slow) {
            DemoFault drip;
            drip.dripBytes = 2000;
            drip.dripIntervalMs = 40;
            m_site.setFault(path, drip);
        } else {
            m_site.clearFault(path);
        }
    }
}

bool TestGetSignals::waitForMidTransfer(const QString &folder) const
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000) {
        if (QDir(folder).entryList(QDir::Files).size() >= 3 &&
            !testing::partialFiles(folder).isEmpty())
            return true;
        QTest::qWait(20);
    }
    return false;
}

void TestGetSignals::stopsOnSignal_data()
{
    QTest::addColumn<QString>("userId");
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("SIGINT") << kInterrupted << int(SIGINT) << 130;
    QTest::newRow("SIGTERM") << kTerminated << int(SIGTERM) << 143;
}

void TestGetSignals::stopsOnSignal()
{
    QFETCH(QString, userId);
    QFETCH(int, signalNumber);
    QFETCH(int, exitCode);

    testing::GetSandbox sandbox;
    const QString folder = albumFolder(sandbox, userId);
    const QJsonObject album = testing::manifestAlbum(m_manifest, userId, 1);
    slowDown(userId, true);
    const std::unique_ptr<QProcess> process = sandbox.start(arguments(userId));
    QVERIFY(waitForMidTransfer(folder));
    ::kill(pid_t(process->processId()), signalNumber);
    const testing::GetResult result = testing::GetSandbox::finish(*process);
    slowDown(userId, false);

    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY(result.err.contains(QStringLiteral("Interrupted")));
    // Under a final name only whole images; nothing half-written is left behind.
    const QStringList all = testing::manifestHashes(album);
    const QStringList kept = testing::finalFileHashes(folder);
    QVERIFY(!kept.isEmpty());
    QVERIFY(kept.size() < kImages);
    for (const QString &hash : kept)
        QVERIFY2(all.contains(hash), qPrintable(hash));
    QCOMPARE(testing::partialFiles(sandbox.home()), QStringList());
    const int downloaded = summaryNumber(result.out, QStringLiteral("images downloaded"));
    QVERIFY2(downloaded >= 1 && downloaded <= kept.size(), qPrintable(result.out));

    // What was done is known as done: the next run fetches only the rest.
    m_site.clearRequests();
    const testing::GetResult again = sandbox.run(arguments(userId));
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(summaryNumber(again.out, QStringLiteral("images skipped (downloaded before)")),
             kept.size());
    QCOMPARE(summaryNumber(again.out, QStringLiteral("images downloaded")), kImages - kept.size());
    QCOMPARE(testing::finalFileHashes(folder), all);
    int imageRequests = 0;
    for (const RecordedRequest &request : m_site.requests())
        imageRequests += request.target.contains("/large/") ? 1 : 0;
    QCOMPARE(imageRequests, kImages - kept.size());
}

void TestGetSignals::killedRunIsCompletedByTheNext()
{
    testing::GetSandbox sandbox;
    const QString folder = albumFolder(sandbox, kKilled);
    const QJsonObject album = testing::manifestAlbum(m_manifest, kKilled, 1);
    slowDown(kKilled, true);
    const std::unique_ptr<QProcess> process = sandbox.start(arguments(kKilled));
    QVERIFY(waitForMidTransfer(folder));
    process->kill();
    const testing::GetResult result = testing::GetSandbox::finish(*process);
    slowDown(kKilled, false);
    QVERIFY(result.crashed);

    const QStringList all = testing::manifestHashes(album);
    for (const QString &hash : testing::finalFileHashes(folder))
        QVERIFY2(all.contains(hash), qPrintable(hash));

    const testing::GetResult again = sandbox.run(arguments(kKilled));
    QVERIFY2(!again.crashed, qPrintable(again.err));
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(testing::finalFileHashes(folder), all);
    QCOMPARE(testing::partialFiles(sandbox.home()), QStringList());
}

PAVONA_TEST_MAIN(TestGetSignals)
#include "tst_getsignals.moc"
