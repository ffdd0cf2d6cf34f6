#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include "DemoSite.h"
#include "Download/AlbumControl.h"
#include "PageParser/CoverDownload.h"
#include "cli/GetSandbox.h"
#include "cli/ManifestCheck.h"
#include "common/TestEnvironment.h"

namespace {

const QString kBlocked = QStringLiteral("7000000001");

int summaryNumber(const QString &out, const QString &label)
{
    const QRegularExpression line(QStringLiteral("^") + QRegularExpression::escape(label) +
                                      QStringLiteral(": (\\d+)$"),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(out);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

} // namespace

// The engine as pavona-weibo-get runs it, against disks and servers that work against it:
// what the user is told, and what the run costs.
class TestImageLimits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void failuresSayWhy();

private:
    QStringList arguments(const QString &userId) const;

    DemoSite m_site;
};

void TestImageLimits::initTestCase()
{
    QVERIFY2(QFileInfo(testing::getProgram()).isExecutable(), qPrintable(testing::getProgram()));
    QVERIFY(m_site.listen());
    SiteModel model;
    model.users = {testing::demoUser(kBlocked, QStringLiteral("满盘"), {8})};
    m_site.setSite(model);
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
        sandbox.saveRoot() + QLatin1Char('/') + CoverDownload::userFolderName(QStringLiteral("满盘"));
    QFile blocker(userFolder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const testing::GetResult result = sandbox.run(arguments(kBlocked));
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(summaryNumber(result.out, QStringLiteral("images failed")), 8);
    const QString albumFolder = AlbumControl::albumSavePath(
        sandbox.saveRoot() + QLatin1Char('/'), QStringLiteral("满盘"), QStringLiteral("相册1"));
    const QString why = QStringLiteral("Cannot make the folder %1: %2 is a file, not a folder")
                            .arg(albumFolder, userFolder);
    // The first few failures, each with its reason; the rest only in the log.
    QCOMPARE(result.err.count(why), 5);
    QCOMPARE(result.err.count(QStringLiteral("further failures are in the log only")), 1);
    QVERIFY2(result.err.contains(QStringLiteral("image 1 in %1 failed: ").arg(albumFolder)),
             qPrintable(result.err));
    QVERIFY(QFileInfo(userFolder).isFile());
}

PAVONA_TEST_MAIN(TestImageLimits)
#include "tst_imagelimits.moc"
