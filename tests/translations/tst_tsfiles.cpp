// The translation files as they are committed: every entry translated, placeholders and markup
// carried over, and every source file whose texts a program shows listed for its translation.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <algorithm>

#include "common/TestEnvironment.h"

namespace {

struct Message
{
    QString context;
    QString source;
    QStringList translations; // one per plural form
    QString type;             // "unfinished", "vanished", "obsolete" or empty
    QString location;         // the file it was found in, when the .ts records it
};

struct TsFile
{
    QString language;
    QString sourceLanguage;
    QVector<Message> messages;
    QString error;
};

TsFile readTs(const QString &path)
{
    TsFile ts;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ts.error = file.errorString();
        return ts;
    }
    QXmlStreamReader xml(&file);
    QString context;
    QString lastFile;
    Message message;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const QStringRef name = xml.name();
        if (name == QLatin1String("TS")) {
            ts.language = xml.attributes().value(QLatin1String("language")).toString();
            ts.sourceLanguage = xml.attributes().value(QLatin1String("sourcelanguage")).toString();
        } else if (name == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (name == QLatin1String("message")) {
            message = Message();
            message.context = context;
        } else if (name == QLatin1String("location")) {
            // Relative locations name the file only where it changes.
            const QString file = xml.attributes().value(QLatin1String("filename")).toString();
            if (!file.isEmpty())
                lastFile = file;
            if (message.location.isEmpty())
                message.location = lastFile;
        } else if (name == QLatin1String("source")) {
            message.source = xml.readElementText();
        } else if (name == QLatin1String("translation")) {
            message.type = xml.attributes().value(QLatin1String("type")).toString();
            // Either text, or one numerusform element per plural form.
            QString text;
            while (!(xml.isEndElement() && xml.name() == QLatin1String("translation")) &&
                   !xml.atEnd()) {
                xml.readNext();
                if (xml.isCharacters() && !xml.isWhitespace())
                    text += xml.text();
                if (xml.isStartElement() && xml.name() == QLatin1String("numerusform"))
                    message.translations.append(xml.readElementText());
            }
            if (message.translations.isEmpty())
                message.translations.append(text);
            ts.messages.append(message);
        }
    }
    if (xml.hasError())
        ts.error = xml.errorString();
    return ts;
}

QString translationsDir()
{
    return QStringLiteral(PAVONA_SOURCE_DIR "/translations");
}

// "%1", "%L2", "%n", and the progress bar's "%v", "%m", "%p", sorted.
QStringList placeholders(const QString &text)
{
    static const QRegularExpression placeholder(QStringLiteral("%(L?[0-9]{1,2}|Ln|n|v|m|p)"));
    QStringList found;
    auto matches = placeholder.globalMatch(text);
    while (matches.hasNext())
        found.append(matches.next().captured(0));
    std::sort(found.begin(), found.end());
    return found;
}

// Every tag with its attributes, spaces collapsed, sorted: "<b>", "</font>", "<font color=red>".
QStringList tags(const QString &text)
{
    static const QRegularExpression tag(QStringLiteral("<[^<>]*>"));
    QStringList found;
    auto matches = tag.globalMatch(text);
    while (matches.hasNext())
        found.append(matches.next().captured(0).simplified());
    std::sort(found.begin(), found.end());
    return found;
}

bool hasChinese(const QString &text)
{
    static const QRegularExpression han(QStringLiteral("[\\x{3000}-\\x{303f}\\x{4e00}-\\x{9fff}"
                                                       "\\x{ff00}-\\x{ffef}]"));
    return han.match(text).hasMatch();
}

QString describe(const Message &message)
{
    return message.context + QStringLiteral(": ") + message.source;
}

} // namespace

class TestTsFiles : public QObject
{
    Q_OBJECT

private slots:
    void everyEntryTranslated_data();
    void everyEntryTranslated();
    void placeholdersAndMarkupSurvive_data();
    void placeholdersAndMarkupSurvive();
    void englishHasNoChineseLeft();
    void everyShownTextIsListed();
    void everyListedTextIsInItsFile();
};

void TestTsFiles::everyEntryTranslated_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("sourceLanguage");
    QTest::newRow("window") << QStringLiteral("pavona-weibo_en.ts") << QStringLiteral("en")
                            << QStringLiteral("zh_CN");
    QTest::newRow("command line") << QStringLiteral("pavona-weibo-get_zh_CN.ts")
                                  << QStringLiteral("zh_CN") << QStringLiteral("en");
}

void TestTsFiles::everyEntryTranslated()
{
    QFETCH(QString, file);
    QFETCH(QString, language);
    QFETCH(QString, sourceLanguage);

    const TsFile ts = readTs(QDir(translationsDir()).filePath(file));
    QVERIFY2(ts.error.isEmpty(), qPrintable(ts.error));
    QCOMPARE(ts.language, language);
    QCOMPARE(ts.sourceLanguage, sourceLanguage);
    QVERIFY(!ts.messages.isEmpty());
    QStringList faults;
    for (const Message &message : ts.messages) {
        if (!message.type.isEmpty())
            faults.append(message.type + QStringLiteral(" - ") + describe(message));
        else if (std::any_of(message.translations.cbegin(), message.translations.cend(),
                             [](const QString &text) { return text.trimmed().isEmpty(); }))
            faults.append(QStringLiteral("empty - ") + describe(message));
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

void TestTsFiles::placeholdersAndMarkupSurvive_data()
{
    everyEntryTranslated_data();
}

void TestTsFiles::placeholdersAndMarkupSurvive()
{
    QFETCH(QString, file);
    const TsFile ts = readTs(QDir(translationsDir()).filePath(file));
    QVERIFY2(ts.error.isEmpty(), qPrintable(ts.error));
    QStringList faults;
    for (const Message &message : ts.messages) {
        for (const QString &translation : message.translations) {
            if (placeholders(translation) != placeholders(message.source))
                faults.append(QStringLiteral("placeholders %1 -> %2 in %3")
                                  .arg(placeholders(message.source).join(QLatin1Char(' ')),
                                       placeholders(translation).join(QLatin1Char(' ')),
                                       describe(message)));
            if (tags(translation) != tags(message.source))
                faults.append(QStringLiteral("tags %1 -> %2 in %3")
                                  .arg(tags(message.source).join(QLatin1Char(' ')),
                                       tags(translation).join(QLatin1Char(' ')),
                                       describe(message)));
        }
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

void TestTsFiles::englishHasNoChineseLeft()
{
    const TsFile ts =
        readTs(QDir(translationsDir()).filePath(QStringLiteral("pavona-weibo_en.ts")));
    QVERIFY2(ts.error.isEmpty(), qPrintable(ts.error));
    QStringList faults;
    for (const Message &message : ts.messages) {
        for (const QString &translation : message.translations) {
            if (hasChinese(translation))
                faults.append(describe(message) + QStringLiteral(" -> ") + translation);
        }
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

// Every text of the sources, each with the file it is in (relative to the source tree), as
// lupdate finds them.
struct SourceTexts
{
    QVector<Message> messages;
    QStringList files; // beside messages
    QString error;
};

SourceTexts sourceTexts()
{
    SourceTexts texts;
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        texts.error = QStringLiteral("no scratch folder");
        return texts;
    }
    const QString allTs = scratch.filePath(QStringLiteral("all.ts"));
    QProcess lupdate;
    lupdate.setWorkingDirectory(QStringLiteral(PAVONA_SOURCE_DIR));
    lupdate.setProcessChannelMode(QProcess::MergedChannels);
    lupdate.start(QStringLiteral(PAVONA_LUPDATE),
                  {QStringLiteral("-silent"), QStringLiteral("-recursive"),
                   QStringLiteral("-locations"), QStringLiteral("relative"),
                   QStringLiteral("-extensions"), QStringLiteral("cpp,h,ui"), QStringLiteral("src"),
                   QStringLiteral("-ts"), allTs});
    if (!lupdate.waitForFinished(60000) || lupdate.exitCode() != 0) {
        texts.error = QString::fromLocal8Bit(lupdate.readAll());
        return texts;
    }
    const TsFile all = readTs(allTs);
    if (!all.error.isEmpty()) {
        texts.error = all.error;
        return texts;
    }
    const QDir sourceDir(QStringLiteral(PAVONA_SOURCE_DIR));
    for (const Message &message : all.messages) {
        // Locations are relative to the folder of the .ts file.
        texts.messages.append(message);
        texts.files.append(sourceDir.relativeFilePath(
            QDir::cleanPath(QDir(scratch.path()).absoluteFilePath(message.location))));
    }
    return texts;
}

// Source file -> the .ts files it is listed for, as the build lists them.
QMultiHash<QString, QString> listedSources()
{
    QFile listedFile(QStringLiteral(PAVONA_TRANSLATION_SOURCES));
    QMultiHash<QString, QString> listed;
    if (!listedFile.open(QIODevice::ReadOnly))
        return listed;
    for (const QByteArray &line : listedFile.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 2)
            listed.insert(QString::fromUtf8(fields[1]), QString::fromUtf8(fields[0]));
    }
    return listed;
}

// A file with Chinese texts that is missing from the window's list would show Chinese in the
// English window whatever the update brings; likewise a command-line file for pavona-weibo-get.
void TestTsFiles::everyShownTextIsListed()
{
    const QMultiHash<QString, QString> listed = listedSources();
    QVERIFY2(!listed.isEmpty(), PAVONA_TRANSLATION_SOURCES);
    const SourceTexts all = sourceTexts();
    QVERIFY2(all.error.isEmpty(), qPrintable(all.error));
    QVERIFY(all.messages.size() > 100);

    QStringList faults;
    for (int i = 0; i < all.messages.size(); ++i) {
        const Message &message = all.messages.at(i);
        const QString &source = all.files.at(i);
        QString wanted;
        if (source.startsWith(QLatin1String("src/cli/")))
            wanted = QStringLiteral("pavona-weibo-get_zh_CN.ts");
        else if (hasChinese(message.source))
            wanted = QStringLiteral("pavona-weibo_en.ts");
        if (!wanted.isEmpty() && !listed.values(source).contains(wanted))
            faults.append(source + QStringLiteral(" is not listed for ") + wanted +
                          QStringLiteral(" (") + describe(message) + QLatin1Char(')'));
    }
    faults.removeDuplicates();
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

// A text added to a listed file since the last update would show untranslated: the .ts files
// must hold every text of the files listed for them (update_translations, then translate).
void TestTsFiles::everyListedTextIsInItsFile()
{
    const QMultiHash<QString, QString> listed = listedSources();
    QVERIFY2(!listed.isEmpty(), PAVONA_TRANSLATION_SOURCES);
    const SourceTexts all = sourceTexts();
    QVERIFY2(all.error.isEmpty(), qPrintable(all.error));

    QHash<QString, QSet<QString>> held; // .ts file -> "context: source"
    for (const QString &name : QSet<QString>(listed.cbegin(), listed.cend())) {
        const TsFile ts = readTs(translationsDir() + QLatin1Char('/') + name);
        QVERIFY2(ts.error.isEmpty(), qPrintable(name + QStringLiteral(": ") + ts.error));
        for (const Message &message : ts.messages)
            held[name].insert(describe(message));
    }
    QStringList missing;
    for (int i = 0; i < all.messages.size(); ++i) {
        for (const QString &name : listed.values(all.files.at(i))) {
            if (!held.value(name).contains(describe(all.messages.at(i))))
                missing.append(name + QStringLiteral(" lacks ") + describe(all.messages.at(i)));
        }
    }
    missing.removeDuplicates();
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
}

PAVONA_TEST_MAIN(TestTsFiles)

#include "tst_tsfiles.moc"
