#include "MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkDiskCache>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolBar>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <utility>

#include "Browser/CookieJar.h"
#include "Browser/NavigatorView.h"
#include "CfgDialog.h"
#include "Common/AppInfo.h"
#include "Common/Config.h"
#include "Common/Resources.h"
#include "Common/RunLock.h"
#include "Database/FolderNames.h"
#include "Database/ImageDB.h"
#include "DesktopServices.h"
#include "Download/CoverControl.h"
#include "Download/DownloadControl.h"
#include "ExportDialog.h"
#include "Logger/Logger.h"
#include "MessageBoxes.h"
#include "PageParser/CoverDownload.h"
#include "ui_MainWindow.h"

namespace {

int g_recentUsersLoadDelay = MainWindow::kRecentUsersLoadDelay;

bool isWebUrl(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::MainWindow>())
{
    initPavonaResources();
    // The save folder stays the one config.ini names: the user chose it.
    // The form sets the icons, the tool bar and the album list's view.
    ui->setupUi(this);
    setWindowTitle(Config::titleText());

    createCornerWidget();
    connect(m_btnAddUser, &QPushButton::clicked, this, &MainWindow::btnAddUserClicked,
            Qt::QueuedConnection);

    m_browserView = new NavigatorView(this);
    connect(m_browserView, &NavigatorView::weiboUsersDetected, this,
            &MainWindow::slotDetectWeiboUsers, Qt::QueuedConnection);
    connect(m_browserView, &NavigatorView::networkConnected, this,
            &MainWindow::slotNetworkConnected, Qt::QueuedConnection);
    // The tab never leaves the service; other sites open in the desktop's browser.
    connect(m_browserView, &NavigatorView::foreignUrlRequested, this,
            [](const QUrl &url) { DesktopServices::open(url); });
    connect(m_browserView, &NavigatorView::showMessage, this, &MainWindow::receiveMessage,
            Qt::QueuedConnection);

    m_coverControl = new CoverControl(this);
    m_coverControl->setCache(m_browserView->diskCache());
    m_coverControl->setCookieJar(m_browserView->cookieJar());
    m_downloadControl = new DownloadControl(this);
    m_downloadControl->setCache(m_browserView->diskCache());
    m_downloadControl->setCookieJar(m_browserView->cookieJar());
    connect(m_coverControl, &CoverControl::finishedCover, this, &MainWindow::finishedGetCover,
            Qt::QueuedConnection);
    connect(m_coverControl, &CoverControl::showMessage, this, &MainWindow::receiveMessage,
            Qt::QueuedConnection);
    connect(m_downloadControl, &DownloadControl::finishedAllAlbums, this,
            &MainWindow::finishedGetImages, Qt::QueuedConnection);
    connect(m_downloadControl, &DownloadControl::stoppedAllAlbums, this,
            &MainWindow::stoppedGetImages, Qt::QueuedConnection);
    connect(m_downloadControl, &DownloadControl::showMessage, this, &MainWindow::receiveMessage,
            Qt::QueuedConnection);
    connect(m_downloadControl, &DownloadControl::progressChanged, this, &MainWindow::showProgress,
            Qt::QueuedConnection);

    auto *browserLayout = new QVBoxLayout(ui->tabBrowser);
    browserLayout->setContentsMargins(0, 0, 0, 0);
    browserLayout->addWidget(m_browserView);

    QComboBox *users = ui->comboWeiboUser;
    users->setItemDelegate(new QStyledItemDelegate(users));
    connect(users, QOverload<int>::of(&QComboBox::activated), this,
            &MainWindow::comboAlbumActivated);
    // A real key press reaches the combo box; one sent to the field directly
    // reaches only the field.
    users->installEventFilter(this);
    users->lineEdit()->installEventFilter(this);
    connect(users->lineEdit(), &QLineEdit::returnPressed, this,
            [this] { m_returnInUserField = false; });
    loadRecentUsers();

    setButtons(true, false, false);
    ui->listAlbum->setIconSize(QSize(CoverDownload::kCoverSize, CoverDownload::kCoverSize));

    createStatusBar();
    connect(this, &MainWindow::showMessage, this, &MainWindow::receiveMessage,
            Qt::QueuedConnection);
    // What the download fetched from then on could not be remembered; runEnded() says why.
    connect(ImageDB::instance(), &ImageDB::signalCannotWrite, this, [this] {
        if (isDownloading())
            m_downloadControl->stop();
    });
}

MainWindow::~MainWindow()
{
    // The controls' hidden pages and workers use the browser tab's jar and
    // cache: they go first.
    delete m_downloadControl;
    m_downloadControl = nullptr;
    delete m_coverControl;
    m_coverControl = nullptr;
    delete m_browserView;
    m_browserView = nullptr;
}

void MainWindow::setRecentUsersLoadDelay(int msec)
{
    g_recentUsersLoadDelay = msec;
}

void MainWindow::createCornerWidget()
{
    auto *corner = new QWidget(this);
    auto *layout = new QHBoxLayout(corner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(10);

    m_labelDetect = new QLabel(tr("<b>正在检测ID</b>..."), this);
    m_labelDetect->setObjectName(QStringLiteral("labelDetect"));
    m_labelDetect->setTextFormat(Qt::RichText);
    m_labelDetect->setMinimumSize(100, 30);
    layout->addWidget(m_labelDetect);

    m_comboDetectedUsers = new QComboBox(this);
    m_comboDetectedUsers->setObjectName(QStringLiteral("comboDetectedUsers"));
    m_comboDetectedUsers->setEditable(false);
    m_comboDetectedUsers->setMinimumSize(280, 30);
    m_comboDetectedUsers->setItemDelegate(new QStyledItemDelegate(m_comboDetectedUsers));
    m_comboDetectedUsers->hide();
    layout->addWidget(m_comboDetectedUsers);

    m_btnAddUser = new QPushButton(QIcon(QStringLiteral(":/icon/add.png")), tr("添加"), this);
    m_btnAddUser->setObjectName(QStringLiteral("btnAddUser"));
    m_btnAddUser->setMinimumHeight(30);
    m_btnAddUser->setIconSize(QSize(16, 16));
    m_btnAddUser->hide();
    layout->addWidget(m_btnAddUser);

    ui->tabWidget->setCornerWidget(corner, Qt::TopRightCorner);
}

void MainWindow::createStatusBar()
{
    for (int i = 0; i < 3; ++i) {
        auto *label = new QLabel(this);
        label->setObjectName(QStringLiteral("messageLabel%1").arg(i));
        label->setTextFormat(Qt::RichText);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        ui->statusBar->addPermanentWidget(label, 1);
        m_messageLabels[i] = label;
    }
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progressRun"));
    // Room for "相册 10/10：1000/1000 张" in the widest of the Chinese fonts.
    m_progress->setMinimumWidth(200);
    m_progress->setMaximumWidth(260);
    m_progress->hide();
    ui->statusBar->addPermanentWidget(m_progress);
}

bool MainWindow::isDownloading() const
{
    return m_downloadControl && m_downloadControl->isRunning();
}

void MainWindow::setButtons(bool getAlbum, bool start, bool stop)
{
    ui->btnGetAlbum->setEnabled(getAlbum);
    ui->btnStart->setEnabled(start);
    ui->btnStop->setEnabled(stop);
}

void MainWindow::loadRecentUsers()
{
    ui->comboWeiboUser->clear();
    ui->listAlbum->clear();
    m_albums.clear();

    const WeiboUserVector users =
        ImageDB::instance()->getLatestUsers(Config::instance()->userLimit());
    WeiboUserVector listed;
    for (const WeiboUser &user : users) {
        if (!user.id.isEmpty() && !user.nicky.isEmpty())
            listed.append(user);
    }
    // Added last to first, so that the newest ends on top.
    for (int i = listed.size() - 1; i >= 0; --i)
        addRecentUser(listed[i].id, listed[i].nicky);
    if (!listed.isEmpty())
        QTimer::singleShot(g_recentUsersLoadDelay, this, &MainWindow::on_btnGetAlbum_clicked);
}

void MainWindow::addRecentUser(const QString &id, const QString &nicky)
{
    QComboBox *combo = ui->comboWeiboUser;
    const QString label = userLabel(id, nicky);
    const int existing = combo->findText(label, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (existing >= 0)
        combo->removeItem(existing);
    combo->insertItem(0, label);
    if (combo->count() > Config::instance()->userLimit())
        combo->removeItem(combo->count() - 1);
    combo->setEditText(label);
}

bool MainWindow::refuseWhileDownloading()
{
    // Fetching another list now would take the stop button away from the run.
    if (!isDownloading())
        return false;
    emit showMessage(0,
                     tr("<b><font color=red>正在下载，请等下载完成或停止后再获取相册</font></b>"));
    return true;
}

void MainWindow::on_btnGetAlbum_clicked()
{
    if (refuseWhileDownloading())
        return;
    ui->listAlbum->clear();
    m_albums.clear();
    clearMessage(-1);

    const QString text = ui->comboWeiboUser->currentText();
    if (text.isEmpty()) {
        emit showMessage(0, tr("<font color=red>请输入微博ID</font>"));
        return;
    }
    // Full-width digits typed with a Chinese input method count as digits; no
    // other script's digits make a service ID.
    static const QRegularExpression tenDigits(QStringLiteral("[0-9]{10}"));
    const QRegularExpressionMatch match =
        tenDigits.match(text.normalized(QString::NormalizationForm_KC));
    if (!match.hasMatch()) {
        emit showMessage(0, tr("<font color=red><b>ID无法识别，请输入数字ID</b></font>"));
        return;
    }
    const QString id = match.captured(0);

    ui->chkSelAll->setChecked(false);
    setButtons(false, false, false);
    ui->listAlbum->clear();
    clearMessage(-1);
    Config::instance()->setUserId(id);
    m_coverControl->setUrl(albumListUrl(id));
    m_coverControl->startGetCover();
}

void MainWindow::finishedGetCover(bool result)
{
    Q_UNUSED(result)
    m_albums = m_coverControl->albums();
    if (m_albums.isEmpty()) {
        setButtons(true, false, false);
        return;
    }
    const Config *config = Config::instance();
    addRecentUser(config->userId(), config->nicky());

    const Qt::CheckState state = ui->chkSelAll->checkState();
    const QIcon emptyCover(QStringLiteral(":/icon/empty-album.png"));
    for (const RemoteAlbum &album : qAsConst(m_albums)) {
        const QIcon icon =
            album.cover.isNull() ? emptyCover : QIcon(QPixmap::fromImage(album.cover));
        // The count through tr's plural forms: English says "1 image" and "2 images".
        const QString text =
            album.count < 0 ? album.title : album.title + tr(" %n 张", nullptr, album.count);
        auto *item = new QListWidgetItem(icon, text);
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        item->setCheckState(state);
        LOG_TRACE.noquote() << "Add item: " + text;
        ui->listAlbum->addItem(item);
    }
    setButtons(true, true, false);
}

void MainWindow::on_listAlbum_itemPressed(QListWidgetItem *item)
{
    item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

void MainWindow::on_chkSelAll_stateChanged(int arg)
{
    for (int row = 0; row < ui->listAlbum->count(); ++row)
        ui->listAlbum->item(row)->setCheckState(Qt::CheckState(arg));
}

void MainWindow::on_btnStart_clicked()
{
    QListWidget *list = ui->listAlbum;
    LOG_TRACE << "Select count:" << list->count();
    QVector<RemoteAlbum> selected;
    for (int row = 0; row < list->count() && row < m_albums.size(); ++row) {
        const QListWidgetItem *item = list->item(row);
        if (item->checkState() != Qt::Checked)
            continue;
        LOG_TRACE << "Select item:" << item->text() << m_albums[row].title;
        selected.append(m_albums[row]);
    }
    if (selected.isEmpty()) {
        emit showMessage(-1, QString());
        emit showMessage(0, tr("<b><font color=red>请先选择要下载的相册</font></b>"));
        LOG_TRACE << "Select none.";
        return;
    }

    if (!lockForRun())
        return;
    setButtons(false, false, true);
    clearMessage(-1);
    m_downloadControl->setAlbums(selected);
    showProgress(0, 0, 0, selected.size());
    m_downloadControl->start();
}

void MainWindow::on_btnStop_clicked()
{
    if (isDownloading())
        m_downloadControl->stop();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (isDownloading()) {
        m_downloadControl->stop();
        // What the run finished must be on disk even if the process is killed
        // right after (a logout sends SIGTERM, then SIGKILL).
        ImageDB::instance()->flushImageSuccess();
    }
    m_runLock.reset();
    QMainWindow::closeEvent(event);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress &&
        (watched == ui->comboWeiboUser || watched == ui->comboWeiboUser->lineEdit())) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        m_returnInUserField = key == Qt::Key_Return || key == Qt::Key_Enter;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::finishedGetImages(bool result)
{
    if (result)
        on_actionOpenDir_triggered();
    runEnded();
}

void MainWindow::stoppedGetImages(bool result)
{
    Q_UNUSED(result)
    runEnded();
}

bool MainWindow::lockForRun()
{
    ImageDB *database = ImageDB::instance();
    if (!database->isUsable()) {
        // Nothing could be recorded: every image would be fetched again, and numbered alike.
        emit showMessage(0, tr("<b><font color=red>无法使用下载记录数据库，不能下载</font></b>"));
        MessageBoxes::warning(this, tr("提示"), database->startupWarning());
        return false;
    }

    auto lock = std::make_unique<RunLock>();
    if (!lock->acquire(Config::databasePath(), Config::instance()->saveDir())) {
        LOG_ERROR.noquote() << lock->refusal();
        emit showMessage(
            0, tr("<b><font "
                  "color=red>另一个下载正在使用工作目录或下载目录，请等它结束后再试</font></b>"));
        MessageBoxes::warning(this, tr("提示"), lock->refusal());
        return false;
    }
    for (const QString &warning : lock->warnings())
        LOG_WARN.noquote() << warning;
    m_runLock = std::move(lock);
    return true;
}

void MainWindow::runEnded()
{
    // The run's last successes are saved before another program may take the folders.
    ImageDB::instance()->flushImageSuccess();
    m_runLock.reset();
    setButtons(true, true, false);
    hideProgress();
    const QString unwritten = ImageDB::instance()->writeFailure();
    if (!unwritten.isEmpty()) {
        emit showMessage(
            0, tr("<b><font color=red>下载记录无法写入（磁盘已满？），下载已停止</font></b>"));
        MessageBoxes::warning(this, tr("提示"), unwritten);
    }
}

void MainWindow::showProgress(int finishedImages, int queuedImages, int albumNumber, int albumCount)
{
    // No images queued yet shows as busy.
    m_progress->setRange(0, queuedImages);
    m_progress->setValue(finishedImages);
    m_progress->setFormat(tr("相册 %1/%2：%v/%m 张").arg(qMax(albumNumber, 1)).arg(albumCount));
    m_progress->show();
}

void MainWindow::hideProgress()
{
    m_progress->hide();
    m_progress->reset();
}

void MainWindow::receiveMessage(int index, const QString &msg)
{
    if (index >= 0 && index < 3)
        m_messageLabels[index]->setText(msg);
    else if (index == -1)
        clearMessage(-1);
}

void MainWindow::clearMessage(int index)
{
    if (index >= 0 && index < 3) {
        m_messageLabels[index]->clear();
    } else if (index == -1) {
        for (QLabel *label : m_messageLabels)
            label->clear();
    }
}

void MainWindow::slotDetectWeiboUsers(const WeiboUserSet &users)
{
    if (users.isEmpty()) {
        m_labelDetect->setText(
            Config::instance()->isLogin()
                ? tr("<b>正在检测ID</b>...")
                : tr("<b><font color=red>您还未登录新浪微博，请先登录</font></b>"));
        m_comboDetectedUsers->hide();
        m_btnAddUser->hide();
        return;
    }
    const QString found = tr("<b>检测到<font color=red> %1 </font>个ID：</b>").arg(users.size());
    if (users == m_detectedUsers) {
        // The same users after a page without any: show them again, with the
        // choice the user made still in place.
        if (m_comboDetectedUsers->isHidden()) {
            m_labelDetect->setText(found);
            m_comboDetectedUsers->show();
            m_btnAddUser->show();
        }
        return;
    }
    m_detectedUsers = users;
    m_labelDetect->setText(found);
    m_comboDetectedUsers->clear();
    m_comboDetectedUsers->show();
    m_btnAddUser->show();
    for (const WeiboUser &user : users)
        m_comboDetectedUsers->addItem(userLabel(user.id, user.nicky));
}

void MainWindow::btnAddUserClicked()
{
    QString id;
    QString nicky;
    if (!parseUserLabel(m_comboDetectedUsers->currentText(), id, nicky))
        return;
    addRecentUser(id, nicky);
    ui->tabWidget->setCurrentIndex(1);
    if (refuseWhileDownloading())
        return;
    emit showMessage(0, tr("已添加：") + userRichLabel(id.toHtmlEscaped(), nicky.toHtmlEscaped()));
    on_btnGetAlbum_clicked();
}

void MainWindow::comboAlbumActivated(int index)
{
    const bool typed = std::exchange(m_returnInUserField, false);
    QComboBox *combo = ui->comboWeiboUser;
    if (index < 0 || index >= combo->count())
        return;
    if (index == 0) {
        // Picking the entry on top again changes nothing; Return in the field
        // asks for that user, also when it is the only one listed.
        if (typed)
            on_btnGetAlbum_clicked();
        return;
    }
    const QString text = combo->itemText(index);
    combo->removeItem(index);
    combo->insertItem(0, text);
    combo->setCurrentIndex(0);
    combo->setEditText(text);
    on_btnGetAlbum_clicked();
}

void MainWindow::on_actionSettings_triggered()
{
    if (isDownloading()) {
        MessageBoxes::information(this, tr("提示"), tr("请下载完成后，再进行设置。"));
        return;
    }
    CfgDialog dialog;
    dialog.exec();
}

void MainWindow::on_actionExport_triggered()
{
    if (isDownloading()) {
        MessageBoxes::information(this, tr("提示"), tr("请下载完成后，再进行导出操作。"));
        return;
    }
    {
        ExportDialog dialog;
        dialog.exec();
    }
    // The dialog may have deleted users.
    loadRecentUsers();
}

void MainWindow::on_actionOpenDir_triggered()
{
    const Config *config = Config::instance();
    const QString dir = config->saveDir();
    const QString nicky = config->nicky();
    // The user's folder as the downloads name it, never a path the nickname
    // could steer outside the save folder.
    const QString userDir = FolderNames(ImageDB::instance()).userPath(dir, config->userId(), nicky);
    const QString folder = !nicky.isEmpty() && QFileInfo(userDir).isDir() ? userDir : dir;
    DesktopServices::open(QUrl::fromLocalFile(folder));
}

void MainWindow::on_actionHelp_triggered()
{
    DesktopServices::open(
        QUrl::fromUserInput(Config::instance()->makerRoot() + QStringLiteral("help/")));
}

void MainWindow::on_actionEmail_triggered()
{
    QUrl mail(QStringLiteral("mailto:") + Config::instance()->feedbackAddress());
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"),
                       tr("【") + Config::titleText() + tr("】 用户反馈"));
    mail.setQuery(query);
    DesktopServices::open(mail);
}

void MainWindow::slotNetworkConnected()
{
    // Only the first finished load of the browser tab counts.
    if (m_versionChecker.hasStarted())
        return;
    connect(&m_versionChecker, &VersionChecker::newVersion, this, &MainWindow::slotNewVersion,
            Qt::QueuedConnection);
    disconnect(m_browserView, &NavigatorView::networkConnected, this,
               &MainWindow::slotNetworkConnected);
    m_versionChecker.start();
}

void MainWindow::slotNewVersion(const VersionFormat &version)
{
    const bool newer =
        version.major > AppInfo::kMajorVersion ||
        (version.major == AppInfo::kMajorVersion && version.minor > AppInfo::kMinorVersion);
    if (!newer || m_versionNoticeShown)
        return;
    m_versionNoticeShown = true;

    // Both come from the version file: the tip stays text, and only a web
    // address becomes a link.
    QString text = QStringLiteral("<b><font color='red'>") + version.tip.toHtmlEscaped() +
                   QStringLiteral("</font></b>");
    const QUrl link(version.url.trimmed(), QUrl::TolerantMode);
    if (isWebUrl(link)) {
        text = QStringLiteral("<a href=\"") + link.toString(QUrl::FullyEncoded).toHtmlEscaped() +
               QStringLiteral("\">") + text + QStringLiteral("</a>");
    } else {
        LOG_ERROR << "Version notice without a usable link:" << version.url.left(200);
    }

    auto *before = new QWidget(ui->mainToolBar);
    before->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *notice = new QLabel(text, ui->mainToolBar);
    notice->setObjectName(QStringLiteral("labelNewVersion"));
    notice->setTextFormat(Qt::RichText);
    notice->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    notice->setOpenExternalLinks(false);
    connect(notice, &QLabel::linkActivated, this, [link] { DesktopServices::open(link); });
    auto *after = new QWidget(ui->mainToolBar);
    after->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    ui->mainToolBar->addWidget(before);
    ui->mainToolBar->addWidget(notice);
    ui->mainToolBar->addWidget(after);
}

void MainWindow::closeForExit()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *widget : windows) {
        auto *dialog = qobject_cast<QDialog *>(widget);
        if (dialog && dialog->isVisible())
            dialog->reject();
    }
    close();
}

void MainWindow::showStartupWarning(const QString &text)
{
    if (m_startupWarningShown || text.isEmpty() || m_startupWarnings.contains(text))
        return;
    m_startupWarnings.append(text);
    if (m_startupWarnings.size() > 1)
        return;
    // Every warning of the start-up in one box, once the window is up.
    QTimer::singleShot(0, this, [this] {
        m_startupWarningShown = true;
        // Closed meanwhile (a signal at start-up): nobody is there to read it.
        if (!isVisible())
            return;
        MessageBoxes::warning(this, tr("提示"), m_startupWarnings.join(QLatin1Char('\n')));
    });
}
