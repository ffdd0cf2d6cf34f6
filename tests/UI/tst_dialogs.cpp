// The settings dialog and the export dialog, driven through their widgets. Modal
// boxes are answered by a ModalAnswerer; the folder chooser by a stand-in.
#include <QCheckBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "Common/Config.h"
#include "Common/RunLock.h"
#include "Database/ImageDB.h"
#include "ModalAnswerer.h"
#include "UI/CfgDialog.h"
#include "UI/ExportDialog.h"
#include "common/CaptureAppender.h"
#include "common/StandInEditor.h"
#include "common/TestEnvironment.h"

namespace {

const QString kMissingFolder = QStringLiteral("目录不存在，请重新选择。");

// Answers the folder chooser as a user would.
class ChooserDialog final : public CfgDialog
{
public:
    QString answer;
    QStringList askedAt;

protected:
    QString askForFolder(const QString &start) override
    {
        askedAt.append(start);
        return answer;
    }
};

struct Settings
{
    QString saveDir;
    bool namePrefix = false;
    int nameType = 0;
    int userLimit = 0;
    int waitTime = 0;
    int retryTimes = 0;

    static Settings current()
    {
        const Config *c = Config::instance();
        return {c->saveDir(),   c->namePrefix(), c->nameType(),
                c->userLimit(), c->waitTime(),   c->retryTimes()};
    }
    static Settings inFile()
    {
        QSettings file(Config::configPath(), QSettings::IniFormat);
        file.setIniCodec("GBK");
        return {file.value(QStringLiteral("SAVE_DIR")).toString(),
                file.value(QStringLiteral("NAME_PREFIX")).toInt() != 0,
                file.value(QStringLiteral("NAME_TYPE")).toInt(),
                file.value(QStringLiteral("USER_LIMIT")).toInt(),
                file.value(QStringLiteral("WAIT_TIME")).toInt(),
                file.value(QStringLiteral("RETRY_TIMES")).toInt()};
    }
    void apply() const
    {
        Config *c = Config::instance();
        c->setSaveDir(saveDir);
        c->setNamePrefix(namePrefix);
        c->setNameType(nameType);
        c->setUserLimit(userLimit);
        c->setWaitTime(waitTime);
        c->setRetryTimes(retryTimes);
        c->save();
        // Config writes only what it changed itself: the file gets the rest too, whatever a
        // test wrote into it behind Config's back.
        QSettings file(Config::configPath(), QSettings::IniFormat);
        file.setIniCodec("GBK");
        file.setValue(QStringLiteral("SAVE_DIR"), saveDir);
        file.setValue(QStringLiteral("NAME_PREFIX"), namePrefix ? 1 : 0);
        file.setValue(QStringLiteral("NAME_TYPE"), nameType);
        file.setValue(QStringLiteral("USER_LIMIT"), userLimit);
        file.setValue(QStringLiteral("WAIT_TIME"), waitTime);
        file.setValue(QStringLiteral("RETRY_TIMES"), retryTimes);
    }
    bool operator==(const Settings &o) const
    {
        return saveDir == o.saveDir && namePrefix == o.namePrefix && nameType == o.nameType &&
               userLimit == o.userLimit && waitTime == o.waitTime && retryTimes == o.retryTimes;
    }
};

char *toString(const Settings &s)
{
    return qstrdup(QStringLiteral("{%1 prefix %2 type %3 users %4 wait %5 retry %6}")
                       .arg(s.saveDir)
                       .arg(s.namePrefix)
                       .arg(s.nameType)
                       .arg(s.userLimit)
                       .arg(s.waitTime)
                       .arg(s.retryTimes)
                       .toUtf8()
                       .constData());
}

template <typename T> T *child(QWidget *dialog, const char *name)
{
    return dialog->findChild<T *>(QLatin1String(name));
}

QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

} // namespace

class TestDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void settingsFormAndCurrentValues();
    void settingsOkWithoutChangesKeepsEverything_data();
    void settingsOkWithoutChangesKeepsEverything();
    void settingsKeepWhatAnotherProgramSaved();
    void settingsValidateTheFolder();
    void settingsCancelChangesNothing();
    void settingsFolderChooser();

    void exportPaging_data();
    void exportPaging();
    void exportEmptyDatabase();
    void exportZeroImages();
    void exportWritesTheList();
    void exportWithoutAnEditorSaysWhereTheListIs();
    void exportShowsNicknamesAsText();
    void sameNicknameActsOnItsOwnRow();
    void deleteWithOkAndCancel();
    void deletingTheLastPageShowsTheNewLast();
    void clearAllWithOkAndCancel();
    void spacesOnlyNickname();
    void deleteAndClearWaitForARunningDownload_data();
    void deleteAndClearWaitForARunningDownload();

private:
    int addUser(int n, const QString &nicky, int albums, int images);
    QString userId(int n) const { return QStringLiteral("5%1").arg(n, 9, 10, QLatin1Char('0')); }
    QStringList urlsOf(int n, int albums, int images) const;

    QTemporaryDir m_dir;
    Settings m_original;
    testing::CaptureAppender *m_log = nullptr;
};

void TestDialogs::initTestCase()
{
    m_log = testing::CaptureAppender::install();
    QVERIFY(m_dir.isValid());
    QDir(m_dir.path()).mkdir(QStringLiteral("save"));
    QDir(m_dir.path()).mkdir(QStringLiteral("other"));
    m_original = {m_dir.filePath(QStringLiteral("save")) + QLatin1Char('/'), false, 0, 7, 33, 4};
}

void TestDialogs::init()
{
    m_log->clear();
    m_original.apply();
    ImageDB::instance()->clearAll();
}

void TestDialogs::cleanup()
{
    m_log->dumpIfFailed();
}

int TestDialogs::addUser(int n, const QString &nicky, int albums, int images)
{
    ImageDB *db = ImageDB::instance();
    const int user = db->updateUser(userId(n), nicky);
    for (int a = 0; a < albums; ++a) {
        RemoteAlbum album;
        album.title = QStringLiteral("相册%1").arg(a + 1);
        album.album_url = QStringLiteral("http://photo.test/%1/albums/%2").arg(userId(n)).arg(a);
        album.count = images;
        db->updateAlbum(user, album);
        for (int i = 0; i < images; ++i) {
            RemoteImage image;
            image.url =
                QStringLiteral("http://photo.test/large/%1_%2_%3.jpg").arg(userId(n)).arg(a).arg(i);
            image.abstract = QStringLiteral("图");
            db->updateImage(album.key, image);
        }
    }
    return user;
}

QStringList TestDialogs::urlsOf(int n, int albums, int images) const
{
    QStringList urls;
    for (int a = 0; a < albums; ++a) {
        for (int i = 0; i < images; ++i)
            urls.append(QStringLiteral("http://photo.test/large/%1_%2_%3.jpg")
                            .arg(userId(n))
                            .arg(a)
                            .arg(i));
    }
    return urls;
}

void TestDialogs::settingsFormAndCurrentValues()
{
    CfgDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("设置"));
    QCOMPARE(dialog.size(), QSize(500, 254));
    QVERIFY(!dialog.windowIcon().isNull());
    QCOMPARE(child<QLineEdit>(&dialog, "edtInput")->text(), m_original.saveDir);
    QVERIFY(child<QRadioButton>(&dialog, "radioOriginName")->isChecked());
    QVERIFY(!child<QRadioButton>(&dialog, "radioAbstract")->isChecked());
    QVERIFY(!child<QCheckBox>(&dialog, "checkPrefix")->isChecked());
    auto *users = child<QSpinBox>(&dialog, "spinWeiboUserLimit");
    auto *timeout = child<QSpinBox>(&dialog, "spinTimeout");
    auto *retries = child<QSpinBox>(&dialog, "spinRetryTimes");
    QCOMPARE(users->value(), 7);
    QCOMPARE(timeout->value(), 33);
    QCOMPARE(retries->value(), 4);
    QCOMPARE(users->minimum(), 5);
    QCOMPARE(users->maximum(), 20);
    QCOMPARE(timeout->minimum(), 5);
    QCOMPARE(timeout->maximum(), 60);
    // Every spin box offers the whole range of its setting.
    QCOMPARE(retries->minimum(), 3);
    QCOMPARE(retries->maximum(), 20);
    QCOMPARE(child<QLabel>(&dialog, "label_3")->text(), QStringLiteral("失败重试次数(3-20次)："));
    QCOMPARE(child<QLabel>(&dialog, "labelWarn")->styleSheet(), QStringLiteral("color: red"));

    Config::instance()->setNameType(1);
    Config::instance()->setNamePrefix(true);
    CfgDialog other;
    QVERIFY(child<QRadioButton>(&other, "radioAbstract")->isChecked());
    QVERIFY(child<QCheckBox>(&other, "checkPrefix")->isChecked());
}

void TestDialogs::settingsOkWithoutChangesKeepsEverything_data()
{
    QTest::addColumn<int>("retryTimes");
    QTest::newRow("within the old offer") << 4;
    // Allowed in the file, beyond what the dialog used to offer.
    QTest::newRow("15") << 15;
    QTest::newRow("20") << 20;
}

void TestDialogs::settingsOkWithoutChangesKeepsEverything()
{
    QFETCH(int, retryTimes);
    Settings original = m_original;
    original.retryTimes = retryTimes;
    original.apply();
    CfgDialog dialog;
    QCOMPARE(child<QSpinBox>(&dialog, "spinRetryTimes")->value(), retryTimes);
    child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(Settings::current(), original);
    QCOMPARE(Settings::inFile(), original);
}

void TestDialogs::settingsKeepWhatAnotherProgramSaved()
{
    // Another program on the same working folder saves a new time-out meanwhile; OK here
    // writes only what was changed here.
    {
        QSettings other(Config::configPath(), QSettings::IniFormat);
        other.setIniCodec("GBK");
        other.setValue(QStringLiteral("WAIT_TIME"), 45);
    }
    CfgDialog dialog;
    child<QSpinBox>(&dialog, "spinWeiboUserLimit")->setValue(15);
    child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
    Settings expected = m_original;
    expected.userLimit = 15;
    QCOMPARE(Settings::current(), expected);
    expected.waitTime = 45;
    QCOMPARE(Settings::inFile(), expected);
}

void TestDialogs::settingsValidateTheFolder()
{
    CfgDialog dialog;
    auto *folder = child<QLineEdit>(&dialog, "edtInput");
    auto *warn = child<QLabel>(&dialog, "labelWarn");
    child<QSpinBox>(&dialog, "spinTimeout")->setValue(20);
    child<QRadioButton>(&dialog, "radioAbstract")->setChecked(true);
    folder->setText(m_dir.filePath(QStringLiteral("missing")));
    dialog.show();
    dialog.accept();
    QCOMPARE(warn->text(), kMissingFolder);
    QVERIFY(dialog.isVisible());
    QCOMPARE(Settings::current(), m_original);
    QCOMPARE(Settings::inFile(), m_original);

    // Corrected, without the trailing separator: the warning goes at once, and everything
    // else is still as edited.
    folder->setText(m_dir.filePath(QStringLiteral("oth")));
    QCOMPARE(warn->text(), kMissingFolder);
    QTest::keyClick(folder, Qt::Key_E);
    QTest::keyClick(folder, Qt::Key_R);
    QCOMPARE(folder->text(), m_dir.filePath(QStringLiteral("other")));
    QCOMPARE(warn->text(), QString());
    dialog.accept();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    Settings expected = m_original;
    expected.saveDir = m_dir.filePath(QStringLiteral("other")) + QLatin1Char('/');
    expected.waitTime = 20;
    expected.nameType = 1;
    QCOMPARE(Settings::current(), expected);
    QCOMPARE(Settings::inFile(), expected);

    // A file is not a folder either.
    QFile plain(m_dir.filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    CfgDialog again;
    child<QLineEdit>(&again, "edtInput")->setText(plain.fileName());
    again.accept();
    QCOMPARE(child<QLabel>(&again, "labelWarn")->text(), kMissingFolder);
    QCOMPARE(Settings::current(), expected);
}

void TestDialogs::settingsCancelChangesNothing()
{
    ChooserDialog dialog;
    dialog.answer = m_dir.filePath(QStringLiteral("other"));
    child<QPushButton>(&dialog, "btnInput")->click();
    child<QSpinBox>(&dialog, "spinWeiboUserLimit")->setValue(12);
    child<QCheckBox>(&dialog, "checkPrefix")->setChecked(true);
    child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Cancel)->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(Settings::current(), m_original);
    QCOMPARE(Settings::inFile(), m_original);
}

void TestDialogs::settingsFolderChooser()
{
    QSettings store(QSettings::NativeFormat, QSettings::UserScope,
                    QLatin1String(CfgDialog::kStoreOrganization),
                    QLatin1String(CfgDialog::kStoreApplication));
    store.remove(QLatin1String(CfgDialog::kStoreKey));

    ChooserDialog dialog;
    auto *folder = child<QLineEdit>(&dialog, "edtInput");
    auto *button = child<QPushButton>(&dialog, "btnInput");
    dialog.answer.clear();
    button->click();
    QCOMPARE(dialog.askedAt, QStringList({m_original.saveDir}));
    QCOMPARE(folder->text(), m_original.saveDir);
    store.sync();
    QVERIFY(!store.contains(QLatin1String(CfgDialog::kStoreKey)));

    // A folder chosen takes the warning of a missing one away.
    folder->setText(m_dir.filePath(QStringLiteral("missing")));
    dialog.accept();
    QCOMPARE(child<QLabel>(&dialog, "labelWarn")->text(), kMissingFolder);
    dialog.answer = m_dir.filePath(QStringLiteral("other"));
    button->click();
    QCOMPARE(folder->text(), dialog.answer);
    QCOMPARE(child<QLabel>(&dialog, "labelWarn")->text(), QString());
    store.sync();
    QCOMPARE(store.value(QLatin1String(CfgDialog::kStoreKey)).toString(), dialog.answer);
    // Only OK puts the choice into the settings.
    QCOMPARE(Settings::current(), m_original);
    dialog.accept();
    QCOMPARE(Config::instance()->saveDir(), dialog.answer + QLatin1Char('/'));
}

void TestDialogs::exportPaging_data()
{
    QTest::addColumn<int>("users");
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("rowsOnLast");

    QTest::newRow("0 users") << 0 << 1 << 0;
    QTest::newRow("10 users") << 10 << 1 << 10;
    QTest::newRow("11 users") << 11 << 2 << 1;
}

void TestDialogs::exportPaging()
{
    QFETCH(int, users);
    QFETCH(int, pages);
    QFETCH(int, rowsOnLast);

    for (int n = 1; n <= users; ++n)
        addUser(n, QStringLiteral("用户%1").arg(n), n % 3, n);
    // The second user's albums were downloaded; none of the others'.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-60);
    if (users >= 2)
        QVERIFY(ImageDB::instance()->setLastDownload(userId(2)));
    ExportDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("导出下载列表"));
    QCOMPARE(dialog.size(), QSize(550, 429));
    auto *table = child<QTableWidget>(&dialog, "tableID");
    auto *label = child<QLabel>(&dialog, "labelPage");
    auto *previous = child<QPushButton>(&dialog, "btnPre");
    auto *next = child<QPushButton>(&dialog, "btnNext");
    QCOMPARE(table->columnCount(), 4);
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("微博昵称"));
    QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("相册数"));
    QCOMPARE(table->horizontalHeaderItem(2)->text(), QStringLiteral("解析图片数"));
    QCOMPARE(table->horizontalHeaderItem(3)->text(), QStringLiteral("最后下载"));
    QCOMPARE(dialog.pageCount(), pages);

    QCOMPARE(table->rowCount(), qMin(users, 10));
    QCOMPARE(label->text(), QStringLiteral("1 / %1").arg(pages));
    QVERIFY(!previous->isEnabled());
    QCOMPARE(next->isEnabled(), pages > 1);
    if (users > 0) {
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("用户1"));
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral("1"));
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral("1"));
        QCOMPARE(table->item(0, 3)->text(), QStringLiteral("从未"));
        const QDateTime shown =
            QDateTime::fromString(table->item(1, 3)->text(), QStringLiteral("yyyy-MM-dd hh:mm"));
        QVERIFY2(shown >= before && shown <= QDateTime::currentDateTime(),
                 qPrintable(table->item(1, 3)->text()));
        QCOMPARE(table->currentRow(), 0);
    }

    next->click();
    QCOMPARE(label->text(), QStringLiteral("%1 / %1").arg(pages));
    QCOMPARE(table->rowCount(), rowsOnLast);
    QVERIFY(!next->isEnabled());
    QCOMPARE(previous->isEnabled(), pages > 1);
    if (pages > 1) {
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("用户11"));
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral("2"));
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral("22"));
        previous->click();
        QCOMPARE(label->text(), QStringLiteral("1 / 2"));
        QCOMPARE(table->rowCount(), 10);
        QVERIFY(!previous->isEnabled());
    }
}

void TestDialogs::exportEmptyDatabase()
{
    ExportDialog dialog;
    testing::ModalAnswerer answers;
    answers.answerBox(QMessageBox::Ok);
    answers.answerBox(QMessageBox::Ok);
    child<QPushButton>(&dialog, "btnExport")->click();
    child<QPushButton>(&dialog, "btnDel")->click();
    QVERIFY(answers.allAnswered());
    QCOMPARE(answers.seen().size(), 2);
    for (const testing::SeenBox &box : answers.seen()) {
        QCOMPARE(box.title, QStringLiteral("提示"));
        QCOMPARE(box.text, QStringLiteral("记录为空"));
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
}

void TestDialogs::exportZeroImages()
{
    const QString editor = testing::writeStandInEditor(m_dir.path());
    Config::instance()->setTextEditor(editor);
    // A nickname with markup is shown as it is written.
    addUser(1, QStringLiteral("<b>零</b>"), 2, 0);
    ExportDialog dialog;
    testing::ModalAnswerer answers;
    answers.answerBox(QMessageBox::Ok);
    child<QPushButton>(&dialog, "btnExport")->click();
    QCOMPARE(answers.seen().size(), 1);
    QCOMPARE(answers.seen().first().title, QStringLiteral("提示"));
    QCOMPARE(answers.seen().first().text,
             QStringLiteral("@<b>零</b> 解析图片数为 0，请先解析再导出。"));
    QCOMPARE(answers.seen().first().format, Qt::PlainText);
    QTest::qWait(200);
    QVERIFY(!QFileInfo::exists(editor + QStringLiteral(".called")));
}

void TestDialogs::exportWritesTheList()
{
    const QString editor = testing::writeStandInEditor(m_dir.path());
    Config::instance()->setTextEditor(editor);
    addUser(1, QStringLiteral("甲"), 1, 2);
    addUser(2, QStringLiteral("乙"), 2, 3);
    ExportDialog dialog;
    auto *table = child<QTableWidget>(&dialog, "tableID");
    testing::ModalAnswerer answers;
    answers.answerBox(QMessageBox::Ok);
    table->selectRow(1);
    child<QPushButton>(&dialog, "btnExport")->click();

    const QString list = m_original.saveDir + QStringLiteral("乙.lst");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(editor + QStringLiteral(".called")), 10000);
    QCOMPARE(readFile(editor + QStringLiteral(".called")), list);
    QCOMPARE(readFile(list).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts), urlsOf(2, 2, 3));
    // The dialog says where the list went.
    QTRY_COMPARE(answers.seen().size(), 1);
    QCOMPARE(answers.seen().first().text, QStringLiteral("@乙 的图片列表已导出到：\n") + list);
}

void TestDialogs::exportWithoutAnEditorSaysWhereTheListIs()
{
    Config::instance()->setTextEditor(m_dir.filePath(QStringLiteral("no-such-editor")));
    addUser(1, QStringLiteral("甲"), 1, 2);
    ExportDialog dialog;
    testing::ModalAnswerer answers;
    answers.answerBox(QMessageBox::Ok);
    child<QPushButton>(&dialog, "btnExport")->click();
    QTRY_COMPARE_WITH_TIMEOUT(answers.seen().size(), 1, 10000);
    const QString list = m_original.saveDir + QStringLiteral("甲.lst");
    QCOMPARE(
        answers.seen().first().text,
        QStringLiteral("@甲 的图片列表已导出到：\n%1\n无法打开文本编辑器 %2，请手动打开这个文件。")
            .arg(list, Config::instance()->textEditor()));
    QCOMPARE(readFile(list).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts), urlsOf(1, 1, 2));
    QVERIFY(answers.unexpected().isEmpty());
}

void TestDialogs::exportShowsNicknamesAsText()
{
    const QString editor = testing::writeStandInEditor(m_dir.path());
    Config::instance()->setTextEditor(editor);
    // Direction controls turn "gpj.exe" round; a very long name would widen the table.
    addUser(1, QStringLiteral("holiday\u202egpj.exe"), 1, 1);
    addUser(2, QString(300, QChar(0x9F99)), 1, 1);
    addUser(3, QStringLiteral("\u202e\u2066"), 1, 1);
    ExportDialog dialog;
    auto *table = child<QTableWidget>(&dialog, "tableID");
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("holidaygpj.exe"));
    const QString cut = table->item(1, 0)->text();
    QVERIFY2(cut.size() < 40 && cut.endsWith(QChar(0x2026)), qPrintable(cut));
    QCOMPARE(table->item(1, 0)->toolTip(), QString(300, QChar(0x9F99)));
    QVERIFY(table->columnWidth(0) < 300);

    // A nickname that shows as nothing is still a record that can be deleted.
    testing::ModalAnswerer answers;
    answers.answerBox(QMessageBox::Ok);
    table->selectRow(2);
    child<QPushButton>(&dialog, "btnDel")->click();
    QCOMPARE(answers.seen().size(), 1);
    QCOMPARE(answers.seen().first().text, QStringLiteral("是否要删除 @ 下载记录？"));
    QCOMPARE(table->rowCount(), 2);
    answers.answerBox(QMessageBox::Ok);
    table->selectRow(0);
    child<QPushButton>(&dialog, "btnDel")->click();
    QCOMPARE(answers.seen().last().text, QStringLiteral("是否要删除 @holidaygpj.exe 下载记录？"));
    QVERIFY(answers.unexpected().isEmpty());
}

void TestDialogs::sameNicknameActsOnItsOwnRow()
{
    const QString editor = testing::writeStandInEditor(m_dir.path());
    Config::instance()->setTextEditor(editor);
    addUser(1, QStringLiteral("同名"), 1, 2);
    addUser(2, QStringLiteral("同名"), 1, 4);
    ExportDialog dialog;
    auto *table = child<QTableWidget>(&dialog, "tableID");
    QCOMPARE(table->rowCount(), 2);
    testing::ModalAnswerer answers;
    answers.answerBox(QMessageBox::Ok);
    table->selectRow(1);
    child<QPushButton>(&dialog, "btnExport")->click();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(editor + QStringLiteral(".called")), 10000);
    QCOMPARE(readFile(readFile(editor + QStringLiteral(".called")))
                 .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts),
             urlsOf(2, 1, 4));
    QTRY_COMPARE(answers.seen().size(), 1);

    answers.clear();
    answers.answerBox(QMessageBox::Ok);
    table->selectRow(1);
    child<QPushButton>(&dialog, "btnDel")->click();
    QCOMPARE(answers.seen().size(), 1);
    QCOMPARE(table->rowCount(), 1);
    const AlbumPage left = ImageDB::instance()->getPage(0, 10);
    QCOMPARE(left.size(), 1);
    QCOMPARE(left.first().id, userId(1));
    QCOMPARE(left.first().image_count, 2);
}

void TestDialogs::deleteWithOkAndCancel()
{
    addUser(1, QStringLiteral("留下"), 1, 1);
    addUser(2, QStringLiteral("<i>删</i>"), 1, 1);
    ExportDialog dialog;
    auto *table = child<QTableWidget>(&dialog, "tableID");
    testing::ModalAnswerer answers;
    answers.answerBox(QMessageBox::Cancel);
    table->selectRow(1);
    child<QPushButton>(&dialog, "btnDel")->click();
    QCOMPARE(answers.seen().size(), 1);
    const testing::SeenBox box = answers.seen().first();
    QCOMPARE(box.title, QStringLiteral("确认"));
    QCOMPARE(box.text, QStringLiteral("是否要删除 @<i>删</i> 下载记录？"));
    QCOMPARE(box.format, Qt::PlainText);
    QCOMPARE(box.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.defaultButton, QMessageBox::Cancel);
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(ImageDB::instance()->getPage(0, 10).size(), 2);

    answers.answerBox(QMessageBox::Ok);
    table->selectRow(1);
    child<QPushButton>(&dialog, "btnDel")->click();
    QCOMPARE(answers.seen().size(), 2);
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("留下"));
}

void TestDialogs::deletingTheLastPageShowsTheNewLast()
{
    for (int n = 1; n <= 11; ++n)
        addUser(n, QStringLiteral("用户%1").arg(n), 1, 1);
    ExportDialog dialog;
    auto *label = child<QLabel>(&dialog, "labelPage");
    auto *table = child<QTableWidget>(&dialog, "tableID");
    child<QPushButton>(&dialog, "btnNext")->click();
    QCOMPARE(label->text(), QStringLiteral("2 / 2"));
    testing::ModalAnswerer answers;
    answers.answerBox(QMessageBox::Ok);
    child<QPushButton>(&dialog, "btnDel")->click();
    QCOMPARE(answers.seen().size(), 1);
    QCOMPARE(dialog.pageCount(), 1);
    QCOMPARE(label->text(), QStringLiteral("1 / 1"));
    QCOMPARE(table->rowCount(), 10);
    QVERIFY(!child<QPushButton>(&dialog, "btnNext")->isEnabled());
    QVERIFY(!child<QPushButton>(&dialog, "btnPre")->isEnabled());
}

void TestDialogs::clearAllWithOkAndCancel()
{
    for (int n = 1; n <= 12; ++n)
        addUser(n, QStringLiteral("用户%1").arg(n), 1, 1);
    ExportDialog dialog;
    auto *table = child<QTableWidget>(&dialog, "tableID");
    testing::ModalAnswerer answers;
    answers.answerBox(QMessageBox::Cancel);
    child<QPushButton>(&dialog, "btnClearAll")->click();
    QCOMPARE(answers.seen().size(), 1);
    QCOMPARE(answers.seen().first().title, QStringLiteral("确认"));
    QCOMPARE(answers.seen().first().text, QStringLiteral("是否要清空全部下载记录？"));
    QCOMPARE(answers.seen().first().defaultButton, QMessageBox::Cancel);
    QCOMPARE(ImageDB::instance()->getPageCount(10), 2);
    QCOMPARE(table->rowCount(), 10);

    answers.answerBox(QMessageBox::Ok);
    child<QPushButton>(&dialog, "btnClearAll")->click();
    QCOMPARE(answers.seen().size(), 2);
    QCOMPARE(table->rowCount(), 0);
    QCOMPARE(child<QLabel>(&dialog, "labelPage")->text(), QStringLiteral("1 / 1"));
    QVERIFY(!child<QPushButton>(&dialog, "btnNext")->isEnabled());
}

// A nickname of nothing but spaces is a user like any other.
void TestDialogs::spacesOnlyNickname()
{
    const QString editor = testing::writeStandInEditor(m_dir.path());
    Config::instance()->setTextEditor(editor);
    const int key = addUser(1, QStringLiteral("   "), 1, 2);
    addUser(2, QStringLiteral("别人"), 1, 1);
    ExportDialog dialog;
    auto *table = child<QTableWidget>(&dialog, "tableID");
    QCOMPARE(table->rowCount(), 2);
    testing::ModalAnswerer answers;
    answers.answerBox(QMessageBox::Ok);
    table->selectRow(0);
    child<QPushButton>(&dialog, "btnExport")->click();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(editor + QStringLiteral(".called")), 10000);
    const QString list = readFile(editor + QStringLiteral(".called"));
    QCOMPARE(list, m_original.saveDir + QString::number(key) + QStringLiteral(".lst"));
    QCOMPARE(readFile(list).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts), urlsOf(1, 1, 2));
    // Where the list went.
    QTRY_COMPARE(answers.seen().size(), 1);
    QVERIFY(answers.seen().first().text.endsWith(list));

    answers.answerBox(QMessageBox::Ok);
    table->selectRow(0);
    child<QPushButton>(&dialog, "btnDel")->click();
    QCOMPARE(answers.seen().size(), 2);
    QCOMPARE(answers.seen().last().title, QStringLiteral("确认"));
    const AlbumPage left = ImageDB::instance()->getPage(0, 10);
    QCOMPARE(left.size(), 1);
    QCOMPARE(left.first().id, userId(2));
}

void TestDialogs::deleteAndClearWaitForARunningDownload_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("delete") << QStringLiteral("btnDel");
    QTest::newRow("clear all") << QStringLiteral("btnClearAll");
}

// While a download (here this test, as pavona-weibo-get would) holds the working folder, its
// records are not deleted under it: the dialog says who holds the folder and changes nothing.
// Once the folder is free again, the same button works.
void TestDialogs::deleteAndClearWaitForARunningDownload()
{
    QFETCH(QString, button);
    addUser(1, QStringLiteral("甲"), 1, 2);
    addUser(2, QStringLiteral("乙"), 1, 1);
    ExportDialog dialog;
    auto *table = child<QTableWidget>(&dialog, "tableID");
    auto run = std::make_unique<RunLock>();
    QVERIFY(run->acquire(Config::databasePath(), QString()));

    testing::ModalAnswerer answers;
    answers.answerBox(QMessageBox::Ok);
    answers.answerBox(QMessageBox::Ok);
    table->selectRow(0);
    child<QPushButton>(&dialog, qPrintable(button))->click();
    QVERIFY(answers.allAnswered());
    const testing::SeenBox refused = answers.seen().at(1);
    QCOMPARE(refused.title, QStringLiteral("提示"));
    // In the window's language, with the process named.
    QVERIFY2(refused.text.endsWith(QStringLiteral("请等它结束后再试。")), qPrintable(refused.text));
    QVERIFY2(refused.text.contains(QString::number(QCoreApplication::applicationPid())),
             qPrintable(refused.text));
    QCOMPARE(ImageDB::instance()->getPage(0, 10).size(), 2);
    QCOMPARE(table->rowCount(), 2);

    run.reset();
    answers.answerBox(QMessageBox::Ok);
    table->selectRow(0);
    child<QPushButton>(&dialog, qPrintable(button))->click();
    QCOMPARE(answers.seen().size(), 3);
    QCOMPARE(table->rowCount(), button == QLatin1String("btnDel") ? 1 : 0);
    // The folder is free again once the records are gone.
    QVERIFY(RunLock().acquire(Config::databasePath(), QString()));
}

PAVONA_TEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
