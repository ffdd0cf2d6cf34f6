#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include "Logger/FileAppender.h"
#include "Logger/Logger.h"
#include "common/CaptureAppender.h"
#include "common/TestEnvironment.h"

class TestLogger : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void formatPlaceholders_data();
    void formatPlaceholders();
    void timeWithoutBraces();
    void shortFunctionName_data();
    void shortFunctionName();
    void levelNames();
    void threshold_data();
    void threshold();
    void droppedStatementsAreNotEvaluated();
    void recordsCarryTheLocalTime();
    void statementBecomesOneRecord();
    void qtMessagesMapToLevels_data();
    void qtMessagesMapToLevels();
    void doubleRegistrationKeepsOneEntry();
    void concurrentStatementsNeverMix();
    void longStatementsKeepTheirLevel();
    void fileAppenderWritesAndRetries();

private:
    testing::CaptureAppender *m_capture = nullptr;
};

namespace {
const char kSignature[] = "void ImageDownload::stop()";
const QDateTime kStamp(QDate(2024, 1, 2), QTime(13, 4, 5, 6));

class FormatProbe final : public AbstractStringAppender
{
protected:
    void append(const QDateTime &, int, const char *, int, const char *, const QString &) override
    {}
};

class StampProbe final : public AbstractAppender
{
public:
    QDateTime stamp;

protected:
    void append(const QDateTime &timeStamp, int, const char *, int, const char *,
                const QString &) override
    {
        stamp = timeStamp;
    }
};
} // namespace

void TestLogger::initTestCase()
{
    m_capture = testing::CaptureAppender::install();
}

void TestLogger::init()
{
    m_capture->clear();
}

void TestLogger::formatPlaceholders_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("expected");

    QTest::newRow("lone percent") << "%" << 0 << 1 << "%";
    QTest::newRow("trailing percent") << "a%" << 0 << 1 << "a%";
    QTest::newRow("double percent") << "%%" << 0 << 1 << "%";
    QTest::newRow("unknown") << "%q" << 0 << 1 << "%q";
    QTest::newRow("right aligned line") << "%5i" << 0 << 42 << "   42";
    QTest::newRow("left aligned trace") << "%-7l" << 0 << 1 << "Trace  ";
    QTest::newRow("error fills width") << "%-5l" << 4 << 1 << "Error";
    QTest::newRow("longer text not cut") << "%2l" << 3 << 1 << "Warn";
    QTest::newRow("upper level") << "%L" << 1 << 1 << "DEBUG";
    QTest::newRow("unknown level") << "[%l]" << 9 << 1 << "[]";
    QTest::newRow("file") << "%F" << 0 << 1 << "/src/Download/ImageDownload.cpp";
    QTest::newRow("file name") << "%f" << 0 << 1 << "ImageDownload.cpp";
    QTest::newRow("function") << "%C" << 0 << 1 << kSignature;
    QTest::newRow("short function") << "<%c>" << 0 << 1 << "<ImageDownload::stop>";
    QTest::newRow("message") << "%m!" << 0 << 1 << "hello!";
    QTest::newRow("time with braces")
        << "%t{yyyy-MM-ddTHH:mm:ss.zzz}" << 0 << 1 << "2024-01-02T13:04:05.006";
    QTest::newRow("time braces too short") << "%t{}x" << 0 << 1 << "13:04:05.006{}x";
    QTest::newRow("time one char braces") << "%t{H}" << 0 << 1 << "13";
    QTest::newRow("program file format") << "[%-5l][%c]:%m\n"
                                         << 5 << 1 << "[Fatal][ImageDownload::stop]:hello\n";
    QTest::newRow("default format") << "" << 2 << 1
                                    << "2024-01-02T13:04:05.006 [Info   ] <ImageDownload::stop> "
                                       "hello\n";
}

void TestLogger::formatPlaceholders()
{
    QFETCH(QString, format);
    QFETCH(int, level);
    QFETCH(int, line);
    QFETCH(QString, expected);

    FormatProbe probe;
    if (!format.isEmpty())
        probe.setFormat(format);
    QCOMPARE(probe.formatRecord(kStamp, level, "/src/Download/ImageDownload.cpp", line, kSignature,
                                QStringLiteral("hello")),
             expected);
}

void TestLogger::timeWithoutBraces()
{
    FormatProbe probe;
    probe.setFormat(QStringLiteral("%t|"));
    QCOMPARE(probe.formatRecord(kStamp, 0, "", 0, "", QString()), QStringLiteral("13:04:05.006|"));
}

void TestLogger::shortFunctionName_data()
{
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QString>("expected");
    QTest::newRow("member") << "void ImageDownload::stop()"
                            << "ImageDownload::stop";
    QTest::newRow("constructor") << "ImageDB::ImageDB(QObject*)"
                                 << "ImageDB::ImageDB";
    QTest::newRow("nested") << "bool a::B::c(int, QString) const"
                            << "a::B::c";
    QTest::newRow("free function") << "int firstNumber(const QString&)"
                                   << "firstNumber";
    QTest::newRow("no match") << "main"
                              << "main";
}

void TestLogger::shortFunctionName()
{
    QFETCH(QString, signature);
    QFETCH(QString, expected);
    QCOMPARE(AbstractStringAppender::shortFunctionName(signature), expected);
}

void TestLogger::levelNames()
{
    QCOMPARE(Logger::levelName(Logger::Trace), QStringLiteral("Trace"));
    QCOMPARE(Logger::levelName(Logger::Fatal), QStringLiteral("Fatal"));
    QCOMPARE(Logger::levelName(-1), QString());
    QCOMPARE(Logger::levelName(6), QString());
}

void TestLogger::threshold_data()
{
    QTest::addColumn<int>("threshold");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("written");
    QTest::newRow("trace below debug") << 1 << 0 << false;
    QTest::newRow("trace at trace") << 0 << 0 << true;
    QTest::newRow("error below fatal") << 5 << 4 << false;
    QTest::newRow("debug at debug") << 1 << 1 << true;
}

void TestLogger::threshold()
{
    QFETCH(int, threshold);
    QFETCH(int, level);
    QFETCH(bool, written);

    m_capture->setThreshold(threshold);
    Logger::write(level, __FILE__, __LINE__, Q_FUNC_INFO, QStringLiteral("probe"));
    PAVONA_LOG(level) << "streamed";
    m_capture->setThreshold(Logger::Trace);
    QCOMPARE(m_capture->contains(QStringLiteral("probe")), written);
    QCOMPARE(m_capture->contains(QStringLiteral("streamed")), written);
    // A dropped statement must not keep the statement permit.
    LOG_INFO << "after";
    QVERIFY(m_capture->contains(QStringLiteral("after")));
}

void TestLogger::droppedStatementsAreNotEvaluated()
{
    int evaluated = 0;
    const auto item = [&evaluated] {
        ++evaluated;
        return QStringLiteral("item");
    };
    m_capture->setThreshold(Logger::Error);
    LOG_TRACE << item();
    LOG_INFO.noquote() << item() << item();
    QCOMPARE(evaluated, 0);
    LOG_ERROR << item();
    QCOMPARE(evaluated, 1);
    m_capture->setThreshold(Logger::Trace);
    LOG_TRACE << item();
    QCOMPARE(evaluated, 2);
    // A statement stays one statement: an else after it belongs to the if before it.
    if (evaluated < 0)
        LOG_ERROR << "then";
    else
        LOG_ERROR << "else";
    QCOMPARE(m_capture->count(QStringLiteral("then")), 0);
    QCOMPARE(m_capture->count(QStringLiteral("else")), 1);
}

void TestLogger::recordsCarryTheLocalTime()
{
    auto *probe = new StampProbe();
    probe->setThreshold(Logger::Trace);
    Logger::registerAppender(probe);
    const QDateTime before = QDateTime::currentDateTime();
    LOG_INFO << "when";
    const QDateTime after = QDateTime::currentDateTime();
    probe->setThreshold(Logger::Fatal);
    QVERIFY(probe->stamp.isValid());
    QVERIFY2(probe->stamp >= before.addMSecs(-1) && probe->stamp <= after.addMSecs(1),
             qPrintable(probe->stamp.toString(Qt::ISODateWithMs)));
    QCOMPARE(probe->stamp.offsetFromUtc(), after.offsetFromUtc());
    QCOMPARE(probe->stamp.time().hour(), after.time().hour());
}

void TestLogger::statementBecomesOneRecord()
{
    LOG_INFO << "count" << 3 << QStringLiteral("图片");
    LOG_ERROR << "Check failed: func. ";
    const QStringList lines = m_capture->lines();
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0), QStringLiteral("Info|count 3 \"图片\""));
    QCOMPARE(lines.at(1), QStringLiteral("Error|Check failed: func. "));

    Logger::write(Logger::Warn, __FILE__, __LINE__, Q_FUNC_INFO, "%d of %s", 2, "five");
    QCOMPARE(m_capture->lines().last(), QStringLiteral("Warn|2 of five"));
}

void TestLogger::qtMessagesMapToLevels_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("expected");
    QTest::newRow("debug") << int(QtDebugMsg) << "Debug|qt says";
    QTest::newRow("warning") << int(QtWarningMsg) << "Warn|qt says";
    QTest::newRow("critical") << int(QtCriticalMsg) << "Error|qt says";
    QTest::newRow("info ignored") << int(QtInfoMsg) << "";
}

void TestLogger::qtMessagesMapToLevels()
{
    QFETCH(int, type);
    QFETCH(QString, expected);
    const QMessageLogContext context;
    Logger::qtLoggerMessageHandler(QtMsgType(type), context, QStringLiteral("qt says"));
    QCOMPARE(m_capture->lines(), expected.isEmpty() ? QStringList() : QStringList{expected});

    // The handler is installed: Qt's own channel ends up in the same place.
    m_capture->clear();
    qWarning("through qWarning");
    QCOMPARE(m_capture->lines(), QStringList{QStringLiteral("Warn|through qWarning")});
}

void TestLogger::doubleRegistrationKeepsOneEntry()
{
    auto *second = new testing::CaptureAppender();
    Logger::registerAppender(second);
    Logger::registerAppender(second);
    LOG_INFO << "once";
    QCOMPARE(second->lines(), QStringList{QStringLiteral("Info|once")});
    second->setThreshold(Logger::Fatal);
}

void TestLogger::concurrentStatementsNeverMix()
{
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    QList<QThread *> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.append(QThread::create([t] {
            for (int i = 0; i < kLines; ++i)
                LOG_DEBUG << "thread" << t << "line" << i << "end";
        }));
        threads.last()->start();
    }
    for (QThread *thread : qAsConst(threads)) {
        QVERIFY(thread->wait(30000));
        delete thread;
    }
    const QStringList lines = m_capture->lines();
    QCOMPARE(lines.size(), kThreads * kLines);
    const QRegularExpression shape(QStringLiteral("^Debug\\|thread \\d line \\d+ end$"));
    for (const QString &line : lines)
        QVERIFY2(shape.match(line).hasMatch(), qPrintable(line));
}

void TestLogger::longStatementsKeepTheirLevel()
{
    // Longer than the 16 KB that the text stream hands over at once.
    constexpr int kLength = 40000;
    const QList<QPair<int, QChar>> writers = {{Logger::Debug, QLatin1Char('d')},
                                              {Logger::Info, QLatin1Char('i')},
                                              {Logger::Warn, QLatin1Char('w')},
                                              {Logger::Error, QLatin1Char('e')}};
    QList<QThread *> threads;
    for (const auto &writer : writers) {
        threads.append(QThread::create([writer] {
            const QString text(kLength, writer.second);
            for (int i = 0; i < 20; ++i)
                PAVONA_LOG(writer.first).noquote() << text;
        }));
        threads.last()->start();
    }
    for (QThread *thread : qAsConst(threads)) {
        QVERIFY(thread->wait(30000));
        delete thread;
    }

    QHash<QChar, int> lengths;
    for (const QString &line : m_capture->lines()) {
        const int bar = line.indexOf(QLatin1Char('|'));
        const QString level = line.left(bar);
        const QString text = line.mid(bar + 1);
        QVERIFY(!text.isEmpty());
        const QChar letter = text.at(0);
        QCOMPARE(text, QString(text.size(), letter));
        for (const auto &writer : writers) {
            if (writer.second == letter)
                QCOMPARE(level, Logger::levelName(writer.first));
        }
        lengths[letter] += text.size();
    }
    for (const auto &writer : writers)
        QCOMPARE(lengths.value(writer.second), 20 * kLength);
}

void TestLogger::fileAppenderWritesAndRetries()
{
    testing::ScopedWorkingFolder folder;
    const QString blocked = folder.filePath(QStringLiteral("no-such-dir/log.txt"));
    auto *appender = new FileAppender(blocked);
    appender->setThreshold(Logger::Warn);
    appender->setFormat(QStringLiteral("[%-5l]:%m\n"));
    Logger::registerAppender(appender);

    LOG_ERROR << "lost";
    QVERIFY(!QFile::exists(blocked));

    const QString path = folder.filePath(QStringLiteral("log.txt"));
    appender->setFileName(path);
    LOG_INFO << "below threshold";
    LOG_ERROR << "kept";
    LOG_WARN << "also";
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()), QStringLiteral("[Error]:kept\n[Warn ]:also\n"));
    appender->setThreshold(Logger::Fatal);
}

PAVONA_TEST_MAIN(TestLogger)
#include "tst_logger.moc"
