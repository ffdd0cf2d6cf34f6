#include <QDirIterator>
#include <QElapsedTimer>
#include <QTest>

#include "Database/DatabaseFixtures.h"
#include "DemoSite.h"
#include "Download/AlbumControl.h"
#include "cli/GetSandbox.h"
#include "cli/ManifestCheck.h"
#include "common/TestEnvironment.h"

namespace {

const QString kFirst = QStringLiteral("6000000001");
const QString kSecond = QStringLiteral("6000000002");
const QString kThird = QStringLiteral("6000000003");
const QString kMissing = QStringLiteral("6000000099");

QStringList lines(const QString &text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The headings of a batch's user blocks, in order.
QStringList headings(const QString &out)
{
    return lines(out).filter(QRegularExpression(QStringLiteral("^user \\d+ of \\d+: ")));
}

// The album list lines ("N\tTITLE\tCOUNT") of standard output.
QStringList albumLines(const QString &out)
{
    return lines(out).filter(QRegularExpression(QStringLiteral("^\\d+\\t")));
}

QStringList filesUnder(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

} // namespace

class TestGetBatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void severalIdsAreListedInTurn();
    void usersFile_data();
    void usersFile();
    void usersFromStandardInput();
    void hostileUsersFile_data();
    void hostileUsersFile();
    void badUsage_data();
    void badUsage();
    void recordedUsersAreKeptCurrent();
    void unreadableListDoesNotStopTheBatch();
    void slowDownHoldsTheNextUser();
    void dryRunFetchesNoImage();

private:
    QStringList withSite(const QStringList &arguments) const;
    int requestsOfUser(const QString &userId) const;

    DemoSite m_site;
};

void TestGetBatch::initTestCase()
{
    QVERIFY2(QFileInfo(testing::getProgram()).isExecutable(), qPrintable(testing::getProgram()));
    QVERIFY(m_site.listen());
    SiteModel model;
    DemoUser first = testing::demoUser(kFirst, QStringLiteral("第一"), {3, 2});
    DemoUser second = testing::demoUser(kSecond, QStringLiteral("第二"), {2, 1});
    second.albums[1].question = true;
    model.users = {first, second, testing::demoUser(kThird, QStringLiteral("第三"), {4})};
    m_site.setSite(model);
}

void TestGetBatch::cleanup()
{
    m_site.clearFault(QStringLiteral("/%1/albums").arg(kFirst));
    m_site.clearRequests();
}

QStringList TestGetBatch::withSite(const QStringList &arguments) const
{
    return QStringList({QStringLiteral("--photo-root"), m_site.baseUrl()}) + arguments;
}

int TestGetBatch::requestsOfUser(const QString &userId) const
{
    int count = 0;
    for (const RecordedRequest &request : m_site.requests()) {
        if (request.target.startsWith('/' + userId.toLatin1()) ||
            request.target.contains('/' + userId.toLatin1() + '_') ||
            request.target.startsWith("/cover/" + userId.toLatin1()))
            ++count;
    }
    return count;
}

void TestGetBatch::severalIdsAreListedInTurn()
{
    testing::GetSandbox sandbox;
    const testing::GetResult result = sandbox.run(withSite({kSecond, kFirst, kSecond}));
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, 0);
    // An ID given twice runs once; none is recorded yet, so the headings name only the IDs.
    QCOMPARE(
        lines(result.out),
        QStringList({QStringLiteral("user 1 of 2: %1").arg(kSecond), QStringLiteral("1\t相册1\t2"),
                     QStringLiteral("2\t相册2\t0"), QStringLiteral("user 2 of 2: %1").arg(kFirst),
                     QStringLiteral("1\t相册1\t3"), QStringLiteral("2\t相册2\t2"),
                     QStringLiteral("users: 2, of which 0 failed; albums: 4")}));
}

void TestGetBatch::usersFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("users");
    QTest::addColumn<QStringList>("problems");

    QTest::newRow("comments and blanks")
        << QByteArray("# who I follow\n\n" + kFirst.toLatin1() + "  first one\n   \n  # " +
                      kSecond.toLatin1() + "\n" + kThird.toLatin1() + "#third\n")
        << QStringList{kFirst, kThird} << QStringList();
    QTest::newRow("bad lines reported and skipped")
        << QByteArray(kFirst.toLatin1() + "\n12345\nnot an id\n" + kThird.toLatin1() + "x\n" +
                      kSecond.toLatin1() + "\r\n")
        << QStringList{kFirst, kSecond}
        << QStringList{QStringLiteral("users.txt:2: not a user ID (ten digits): 12345"),
                       QStringLiteral("users.txt:3: not a user ID (ten digits): not an id"),
                       QStringLiteral("users.txt:4: not a user ID (ten digits): %1x").arg(kThird)};
}

void TestGetBatch::usersFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, users);
    QFETCH(QStringList, problems);

    testing::GetSandbox sandbox;
    QFile file(sandbox.work() + QStringLiteral("/users.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    const testing::GetResult result =
        sandbox.run(withSite({QStringLiteral("--users"), QStringLiteral("users.txt")}));
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, 0);
    QStringList expected;
    for (int i = 0; i < users.size(); ++i)
        expected.append(
            QStringLiteral("user %1 of %2: %3").arg(i + 1).arg(users.size()).arg(users[i]));
    QCOMPARE(headings(result.out), expected);
    QStringList reported = lines(result.err).filter(QStringLiteral("users.txt:"));
    QCOMPARE(reported.size(), problems.size());
    for (int i = 0; i < problems.size(); ++i) {
        QCOMPARE(reported[i], QStringLiteral("pavona-weibo-get: ") + problems[i] +
                                  QStringLiteral("; line skipped"));
    }
}

void TestGetBatch::usersFromStandardInput()
{
    testing::GetSandbox sandbox;
    // The IDs of the command line come first, then the list's, each once.
    const std::unique_ptr<QProcess> process =
        sandbox.start(withSite({kThird, QStringLiteral("--users"), QStringLiteral("-")}));
    process->write(QByteArray(kFirst.toLatin1() + "\n" + kThird.toLatin1() + "\n"));
    process->closeWriteChannel();
    const testing::GetResult result = testing::GetSandbox::finish(*process);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(headings(result.out), QStringList({QStringLiteral("user 1 of 2: %1").arg(kThird),
                                                QStringLiteral("user 2 of 2: %1").arg(kFirst)}));
}

void TestGetBatch::hostileUsersFile_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("problems");

    const QString tooLarge =
        QStringLiteral("pavona-weibo-get: The list of users %1 is larger than 1 MiB; it is not "
                       "a list of users.");
    QTest::newRow("endless zeros") << "/dev/zero" << QByteArray() << 2
                                   << QStringList{tooLarge.arg(QStringLiteral("/dev/zero"))};
    QTest::newRow("endless random bytes")
        << "/dev/urandom" << QByteArray() << 2
        << QStringList{tooLarge.arg(QStringLiteral("/dev/urandom"))};
    QTest::newRow("one line over the bound")
        << "users.txt" << QByteArray(2 * 1024 * 1024, 'x') + '\n' + kFirst.toLatin1() << 2
        << QStringList{tooLarge.arg(QStringLiteral("users.txt"))};
    QTest::newRow("a line of a million characters")
        << "users.txt" << QByteArray(1000 * 1000, 'x') + '\n' + kFirst.toLatin1() << 0
        << QStringList{QStringLiteral("pavona-weibo-get: users.txt:1: not a user ID (ten digits): "
                                      "%1\u2026; line skipped")
                           .arg(QString(60, QLatin1Char('x')))};
    QByteArray junk;
    for (int i = 1; i <= 100000; ++i)
        junk += "j" + QByteArray::number(i) + '\n';
    QStringList named;
    for (int i = 1; i <= 5; ++i)
        named.append(QStringLiteral("pavona-weibo-get: users.txt:%1: not a user ID (ten digits): "
                                    "j%1; line skipped")
                         .arg(i));
    QTest::newRow("100,000 lines of junk")
        << "users.txt" << junk + kFirst.toLatin1() << 0
        << named + QStringList{QStringLiteral("pavona-weibo-get: users.txt: 100000 lines in all "
                                              "are not user IDs (the first 5 are named above); "
                                              "they were skipped")};
}

// Whatever the list is, the program reads no more than a list of users can be, and says what
// is wrong with it in a few short lines.
void TestGetBatch::hostileUsersFile()
{
    QFETCH(QString, given);
    QFETCH(QByteArray, content);
    QFETCH(int, exitCode);
    QFETCH(QStringList, problems);

    testing::GetSandbox sandbox;
    if (!content.isEmpty()) {
        QFile file(sandbox.work() + QLatin1Char('/') + given);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), qint64(content.size()));
    }
    const testing::GetResult result = sandbox.run(withSite({QStringLiteral("--users"), given}));
    QVERIFY2(!result.crashed, qPrintable(result.err.left(2000)));
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(lines(result.err).filter(QRegularExpression(QStringLiteral("^pavona-weibo-get: "))),
             problems);
    if (exitCode == 0)
        QCOMPARE(headings(result.out), QStringList{QStringLiteral("user 1 of 1: %1").arg(kFirst)});
}

void TestGetBatch::badUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("album with two users")
        << QStringList{QStringLiteral("--album"), QStringLiteral("1"), kFirst, kSecond}
        << QStringLiteral("--album chooses albums of one user");
    QTest::newRow("album with recorded users")
        << QStringList{QStringLiteral("--album"), QStringLiteral("1"), QStringLiteral("--recorded"),
                       kFirst}
        << QStringLiteral("--album chooses albums of one user");
    QTest::newRow("a bad ID among good ones")
        << QStringList{kFirst, QStringLiteral("60000000")} << QStringLiteral("Not a user ID");
    QTest::newRow("missing list of users")
        << QStringList{QStringLiteral("--users"), QStringLiteral("nowhere.txt")}
        << QStringLiteral("Cannot read the list of users nowhere.txt");
    QTest::newRow("a list without users")
        << QStringList{QStringLiteral("--users"), QStringLiteral("empty.txt")}
        << QStringLiteral("No user ID in empty.txt");
}

void TestGetBatch::badUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    testing::GetSandbox sandbox;
    QFile empty(sandbox.path(QStringLiteral("empty.txt")));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.write("# nobody yet\n");
    empty.close();
    // Started next to the list, in a folder that is not the working folder's.
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(sandbox.environment());
    process->setWorkingDirectory(sandbox.path(QString()));
    process->start(testing::getProgram(), withSite(arguments));
    const testing::GetResult result = testing::GetSandbox::finish(*process);
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.contains(QStringLiteral("pavona-weibo-get: ") + message),
             qPrintable(result.err));
    QVERIFY(result.out.isEmpty());
}

void TestGetBatch::recordedUsersAreKeptCurrent()
{
    testing::GetSandbox sandbox;
    for (const QString &user : {kThird, kFirst}) {
        const testing::GetResult result = sandbox.run(withSite({QStringLiteral("--all"), user}));
        QCOMPARE(result.exitCode, 0);
    }

    // Every recorded user, in the order recorded, with the nickname recorded; nothing new, so
    // no album page and no image is asked for: each user costs one request, its album list.
    m_site.clearRequests();
    const testing::GetResult result =
        sandbox.run(withSite({QStringLiteral("--recorded"), QStringLiteral("--all")}));
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(headings(result.out),
             QStringList({QStringLiteral("user 1 of 2: %1 第三").arg(kThird),
                          QStringLiteral("user 2 of 2: %1 第一").arg(kFirst)}));
    QCOMPARE(
        testing::summaryNumber(result.out, QStringLiteral("albums unchanged (not read again)")), 1);
    QCOMPARE(lines(result.out).last(),
             QStringLiteral("users: 2, of which 0 failed; albums: 3; images downloaded: 0; "
                            "images failed: 0; images removed on the server (notice saved): 0; "
                            "images skipped (downloaded before): 9; pages failed: 0; "
                            "albums failed: 0; albums unchanged (not read again): 3"));
    int pages = 0;
    for (const RecordedRequest &request : m_site.requests()) {
        QVERIFY2(!request.target.startsWith("/large/") && !request.target.contains("/albums/"),
                 request.target.constData());
        if (request.target.endsWith("/albums"))
            ++pages;
    }
    QCOMPARE(pages, 2);
    // Both are current as of this run.
    const testing::Probe database(sandbox.work() + QStringLiteral("/runtime.dat"));
    QCOMPARE(database.column(QStringLiteral("SELECT id FROM user WHERE last_download IS NOT NULL "
                                            "ORDER BY key_id;")),
             QVariantList({kThird, kFirst}));
}

void TestGetBatch::unreadableListDoesNotStopTheBatch()
{
    testing::GetSandbox sandbox;
    const testing::GetResult result =
        sandbox.run(withSite({QStringLiteral("--all"), kFirst, kMissing, kThird}));
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, 3);
    QVERIFY2(result.err.contains(QStringLiteral("pavona-weibo-get: The album list %1 answered "
                                                "HTTP 404")
                                     .arg(m_site.albumListUrl(kMissing))),
             qPrintable(result.err));
    QCOMPARE(headings(result.out).size(), 3);
    // The third user ran all the same.
    QCOMPARE(testing::finalFileHashes(
                 AlbumControl::albumSavePath(sandbox.saveRoot() + QLatin1Char('/'),
                                             QStringLiteral("第三"), QStringLiteral("相册1")))
                 .size(),
             4);
    QVERIFY2(lines(result.out)
                 .last()
                 .startsWith(QStringLiteral(
                     "users: 3, of which 1 failed; albums: 3; images downloaded: 9;")),
             qPrintable(result.out));
}

void TestGetBatch::slowDownHoldsTheNextUser()
{
    testing::GetSandbox sandbox;
    QFile ini(sandbox.work() + QStringLiteral("/config.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Advanced]\nMAX_PAUSE_TIME=10\n");
    ini.close();
    // The first user's list asks for a pause longer than the setting allows: that user is
    // given up at once, and the pause holds for the second, who is given up without a request.
    DemoFault fault;
    fault.status = 429;
    fault.retryAfter = 60;
    m_site.setFault(QStringLiteral("/%1/albums").arg(kFirst), fault);
    QElapsedTimer clock;
    clock.start();
    const testing::GetResult result =
        sandbox.run(withSite({QStringLiteral("--all"), kFirst, kThird}));
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, 3);
    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(requestsOfUser(kFirst), 1);
    QCOMPARE(requestsOfUser(kThird), 0);
    for (const QString &user : {kFirst, kThird}) {
        QVERIFY2(result.err.contains(QStringLiteral("Could not read the album list %1: the service "
                                                    "asked to slow down for")
                                         .arg(m_site.albumListUrl(user))),
                 qPrintable(result.err));
    }
    QVERIFY2(lines(result.out).last().startsWith(QStringLiteral("users: 2, of which 2 failed;")),
             qPrintable(result.out));
}

void TestGetBatch::dryRunFetchesNoImage()
{
    testing::GetSandbox sandbox;
    QCOMPARE(
        sandbox.run(withSite({QStringLiteral("--album"), QStringLiteral("1"), kFirst})).exitCode,
        0);
    const QStringList savedBefore = filesUnder(sandbox.home());
    const QStringList cacheBefore = filesUnder(sandbox.path(QStringLiteral("cache")));
    const QString databasePath = sandbox.work() + QStringLiteral("/runtime.dat");
    // When each user was last used, which orders the window's recent users: a look at them
    // uses nobody.
    const auto useTimes = [&databasePath] {
        const testing::Probe database(databasePath);
        return database.column(QStringLiteral("SELECT id || ' ' || update_time FROM user ORDER "
                                              "BY key_id;"));
    };
    const QVariantList usedBefore = useTimes();
    QCOMPARE(usedBefore.size(), 1);

    m_site.clearRequests();
    const testing::GetResult result =
        sandbox.run(withSite({QStringLiteral("--dry-run"), kFirst, kSecond}));
    QVERIFY2(!result.crashed, qPrintable(result.err));
    QCOMPARE(result.exitCode, 0);
    // The album downloaded before holds nothing new; the rest would be read, but for the one
    // that asks a question.
    QCOMPARE(albumLines(result.out),
             QStringList({QStringLiteral("1\t相册1\t3\tunchanged"),
                          QStringLiteral("2\t相册2\t2\tread"), QStringLiteral("1\t相册1\t2\tread"),
                          QStringLiteral("2\t相册2\t0\tquestion")}));
    QCOMPARE(lines(result.out).last(),
             QStringLiteral("users: 2, of which 0 failed; albums: 4; albums to read: 2; images "
                            "they state: 4; albums unchanged (not read again): 1; albums passed "
                            "over: 1"));
    for (const RecordedRequest &request : m_site.requests()) {
        QVERIFY2(request.target.endsWith("/albums"), request.target.constData());
    }
    QCOMPARE(filesUnder(sandbox.home()), savedBefore);
    QCOMPARE(filesUnder(sandbox.path(QStringLiteral("cache"))), cacheBefore);
    QVERIFY(!QFileInfo::exists(sandbox.saveRoot() + QStringLiteral("/第二")));
    // Read, never downloaded.
    {
        const testing::Probe database(databasePath);
        QCOMPARE(database
                     .value(QStringLiteral("SELECT COUNT(*) FROM user WHERE last_download IS "
                                           "NULL;"))
                     .toInt(),
                 1);
    }
    const QVariantList usedNow = useTimes();
    QCOMPARE(usedNow.size(), 2);
    QCOMPARE(usedNow.first(), usedBefore.first());

    // The users and albums read are recorded.
    const testing::GetResult recorded =
        sandbox.run(withSite({QStringLiteral("--recorded"), QStringLiteral("--dry-run")}));
    QCOMPARE(headings(recorded.out),
             QStringList({QStringLiteral("user 1 of 2: %1 第一").arg(kFirst),
                          QStringLiteral("user 2 of 2: %1 第二").arg(kSecond)}));
    QCOMPARE(useTimes(), usedNow);
}

PAVONA_TEST_MAIN(TestGetBatch)
#include "tst_getbatch.moc"
