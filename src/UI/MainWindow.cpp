#include "MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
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

#include <algorithm>
#include <optional>
#include <utility>

#include "Browser/CookieJar.h"
#include "Browser/NavigatorView.h"
#include "Browser/WebView.h"
#include "CfgDialog.h"
#include "Common/AppInfo.h"
#include "Common/Config.h"
#include "Common/Resources.h"
#include "Common/RunLock.h"
#include "Common/RunTarget.h"
#include "CookieImportDialog.h"
#include "Database/FolderNames.h"
#include "Database/ImageDB.h"
#include "DesktopServices.h"
#include "Download/CoverControl.h"
#include "Download/DownloadControl.h"
#include "ExportDialog.h"
#include "Logger/Logger.h"
#include "MessageBoxes.h"
#include "PageParser/CoverDownload.h"
#include "Service/ProxyWatch.h"
#include "StatusLabel.h"
#include "UserBatch.h"
#include "WindowTexts.h"
#include "ui_MainWindow.h"

namespace {

int g_recentUsersLoadDelay = MainWindow::kRecentUsersLoadDelay;
// Text lines an album title may take under its cover; a longer one ends in "…".
constexpr int kTitleLines = 3;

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
    connect(m_downloadControl, &DownloadControl::runProgressChanged, this,
            &MainWindow::showProgress, Qt::QueuedConnection);
    // Made after the window's own connections to the controls, so that the window hears of a
    // control's end first and leaves an end within the batch to the batch.
    m_userBatch = new UserBatch(m_coverControl, m_downloadControl, this);
    connect(m_userBatch, &UserBatch::userStarted, this, &MainWindow::batchUserStarted);
    connect(m_userBatch, &UserBatch::finished, this, &MainWindow::batchFinished);
    connect(m_userBatch, &UserBatch::stopped, this, &MainWindow::batchStopped);
    connect(ProxyWatch::instance(), &ProxyWatch::failed, this,
            [this](const ProxyWatch::Failure &failure) {
                proxyFailed(WindowTexts::proxyFailure(failure));
            });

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
    // Only what the window adds goes into the list: a typed text is asked for, and its user
    // comes in as "ID @nickname" once the album list has been read.
    users->setInsertPolicy(QComboBox::NoInsert);
    connect(users->lineEdit(), &QLineEdit::returnPressed, this,
            &MainWindow::userFieldReturnPressed);
    fillRecentUsers();
    m_recentUsersTimer = new QTimer(this);
    m_recentUsersTimer->setSingleShot(true);
    m_recentUsersTimer->setInterval(g_recentUsersLoadDelay);
    connect(m_recentUsersTimer, &QTimer::timeout, this, &MainWindow::on_btnGetAlbum_clicked);
    if (users->count() > 0)
        m_recentUsersTimer->start();

    setButtons(true, false, false);
    setUpAlbumList();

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
    // A long nickname on the page must not widen the tab bar's corner, and the window with it.
    m_comboDetectedUsers->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_comboDetectedUsers->setMinimumContentsLength(20);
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
    // Three lines, the run's twice as wide as the others' (see fitLines): a message wraps
    // within its line, never the other way round.
    for (int i = 0; i < 3; ++i) {
        auto *label = new StatusLabel(this);
        label->setObjectName(QStringLiteral("messageLabel%1").arg(i));
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        ui->statusBar->addPermanentWidget(label, i == 0 ? 2 : 1);
        m_messageLabels[i] = label;
    }
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progressRun"));
    // Room for the longest text it shows, in the font it shows it in.
    m_progress->setFixedWidth(
        m_progress->fontMetrics().horizontalAdvance(
            tr("用户 %1/%2，%3")
                .arg(999)
                .arg(999)
                .arg(tr("相册 %1/%2，图片 %3/%4").arg(99).arg(99).arg(99999).arg(99999))) +
        24);
    // Beside the tool bar's buttons, in room the window has anyway: in the status bar it took
    // half of the lines' width while a run was under way, at the very time they say what was
    // lost.
    m_progressToolBar = new QToolBar(this);
    m_progressToolBar->setObjectName(QStringLiteral("progressToolBar"));
    m_progressToolBar->setMovable(false);
    m_progressToolBar->setFloatable(false);
    m_progressToolBar->toggleViewAction()->setVisible(false);
    m_progressAction = m_progressToolBar->addWidget(m_progress);
    addToolBar(Qt::TopToolBarArea, m_progressToolBar);
    setProgressShown(false);
}

void MainWindow::setProgressShown(bool shown)
{
    // The tool bar lays out only while it is shown: the bar itself is shown and hidden too.
    if (shown)
        m_progressToolBar->show();
    m_progressAction->setVisible(shown);
    m_progress->setVisible(shown);
    if (!shown)
        m_progressToolBar->hide();
    fitLines();
}

void MainWindow::fitLines()
{
    // While a run is under way the three lines share the bar equally and keep their shares,
    // so that its messages do not push one another about: the page and image lines say what
    // is being lost, the run line mostly an album's title. Otherwise the run line has twice
    // the share of each other, and an empty page or image line gives its room to the others:
    // a run's closing text has the whole bar.
    const bool underWay = m_progressAction->isVisible();
    if (underWay != m_linesShareEqually) {
        m_linesShareEqually = underWay;
        // The bar keeps a line's share from the line's insertion on.
        for (StatusLabel *label : m_messageLabels)
            ui->statusBar->removeWidget(label);
        for (int i = 0; i < 3; ++i)
            ui->statusBar->insertPermanentWidget(i, m_messageLabels[i], underWay || i > 0 ? 1 : 2);
    }
    m_messageLabels[0]->show();
    for (int i = 1; i < 3; ++i)
        m_messageLabels[i]->setVisible(underWay || !m_messageLabels[i]->text().isEmpty());
}

void MainWindow::setUpAlbumList()
{
    QListWidget *list = ui->listAlbum;
    list->setIconSize(QSize(CoverDownload::kCoverSize, CoverDownload::kCoverSize));
    // Every album in a cell of one size: a long title wraps under its cover and ends in "…"
    // after a few lines, so that no album is wider than its cover and the list never scrolls
    // sideways.
    const int line = list->fontMetrics().lineSpacing();
    list->setGridSize(
        QSize(CoverDownload::kCoverSize + 24, CoverDownload::kCoverSize + kTitleLines * line + 16));
    list->setTextElideMode(Qt::ElideRight);
    list->setWordWrap(true);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

bool MainWindow::isDownloading() const
{
    return (m_downloadControl && m_downloadControl->isRunning()) ||
           (m_userBatch && m_userBatch->isRunning());
}

void MainWindow::setButtons(bool getAlbum, bool start, bool stop)
{
    ui->btnGetAlbum->setEnabled(getAlbum);
    ui->btnStart->setEnabled(start);
    ui->btnStop->setEnabled(stop);
}

void MainWindow::fillRecentUsers()
{
    QComboBox *combo = ui->comboWeiboUser;
    combo->clear();
    const int limit = Config::instance()->userLimit();
    // Records that make no entry (no nickname) must not take the places of those that do.
    const WeiboUserVector users = ImageDB::instance()->getLatestUsers(limit * 2);
    // Added last to first, so that the newest ends on top and the oldest drop out.
    for (int i = users.size() - 1; i >= 0; --i)
        addRecentUser(users[i].id, users[i].nicky);
}

void MainWindow::addRecentUser(const QString &id, const QString &nicky)
{
    static const QRegularExpression serviceId(QStringLiteral("^[0-9]{10}$"));
    QString parsedId;
    QString parsedNicky;
    const QString label = userLabel(id, nicky);
    if (!serviceId.match(id).hasMatch() || !parseUserLabel(label, parsedId, parsedNicky)) {
        LOG_TRACE << "Not a recent user:" << id << nicky.left(100);
        return;
    }
    QComboBox *combo = ui->comboWeiboUser;
    const int existing = combo->findText(label, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (existing >= 0)
        combo->removeItem(existing);
    combo->insertItem(0, label);
    if (combo->count() > Config::instance()->userLimit())
        combo->removeItem(combo->count() - 1);
    combo->setEditText(label);
}

void MainWindow::moveRecentUserToTop(int index)
{
    QComboBox *combo = ui->comboWeiboUser;
    const QString text = combo->itemText(index);
    combo->removeItem(index);
    combo->insertItem(0, text);
    combo->setCurrentIndex(0);
    combo->setEditText(text);
}

void MainWindow::userFieldReturnPressed()
{
    m_returnInUserField = false;
    QComboBox *combo = ui->comboWeiboUser;
    const int listed =
        combo->findText(combo->lineEdit()->text(), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (listed > 0 && !isDownloading())
        moveRecentUserToTop(listed);
    on_btnGetAlbum_clicked();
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
    // Asked for by the user (or the timer itself): the newest user need not load any more.
    m_recentUsersTimer->stop();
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
    m_proxyFailure.clear();
    Config *config = Config::instance();
    config->setUserId(id);
    m_coverControl->setTarget(RunTarget::fromSettings(*config, id));
    m_coverControl->setUrl(albumListUrl(id));
    m_coverControl->startGetCover();
}

void MainWindow::finishedGetCover(bool result)
{
    // Within the update of every user, the list is the batch's.
    if (m_userBatch->isRunning())
        return;
    // The window's current user is known by the name its list gave.
    if (const std::optional<QString> nicky = m_coverControl->nicky())
        Config::instance()->setNicky(*nicky);
    if (!result)
        showProxyFailure();
    // A page for those not signed in lists what anyone may see, or nothing: pavona-weibo-get
    // refuses it, and so does the window.
    if (!m_coverControl->signedIn()) {
        m_albums.clear();
        setButtons(true, false, false);
        emit showMessage(0, tr("<b><font color=red>您还未登录新浪微博，不能获取相册</font></b>"));
        const QMessageBox::StandardButton answer = MessageBoxes::choose(
            this, tr("提示"),
            tr("您还未登录新浪微博，未登录时不能获取和下载相册。\n要打开“新浪微博”页登录吗？"),
            {{QMessageBox::Yes, tr("去登录")}, {QMessageBox::Cancel, tr("取消")}},
            QMessageBox::Yes);
        if (answer == QMessageBox::Yes)
            ui->tabWidget->setCurrentIndex(0);
        return;
    }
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
        // A title cut under its cover is there in full.
        item->setToolTip(text);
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

    if (!ensureSaveFolder() || !lockForRun())
        return;
    setButtons(false, false, true);
    clearMessage(-1);
    m_proxyFailure.clear();
    m_downloadControl->setAlbums(selected);
    // Until the engine first reports: the run as the album list states it.
    RunProgress before;
    before.albumCount = selected.size();
    for (const RemoteAlbum &album : qAsConst(selected))
        before.statedImages += qMax(album.count, 0);
    showProgress(before);
    const Config *config = Config::instance();
    m_downloadControl->start(RunTarget::fromSettings(*config, config->userId(), config->nicky()));
}

void MainWindow::on_btnStop_clicked()
{
    if (m_userBatch->isRunning())
        m_userBatch->stop();
    else if (isDownloading())
        m_downloadControl->stop();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (isDownloading()) {
        m_userBatch->stop();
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
    if (m_userBatch->isRunning())
        return;
    ImageDB::instance()->setLastDownload(m_downloadControl->target().userId);
    // The folder opens by itself only after a run that saved something and lost nothing;
    // otherwise the run line says what was lost, and 查看图片 is there.
    const RunSummary summary = m_downloadControl->summary();
    if (result && summary.imagesSaved > 0 && !summary.anyFailed()) {
        const QUrl folder = QUrl::fromLocalFile(downloadFolder());
        // No box at the end of every run: the line says where the images are.
        if (!DesktopServices::open(folder))
            receiveMessage(
                1, tr("无法打开文件管理器，图片在：%1")
                       .arg(QDir::toNativeSeparators(folder.toLocalFile()).toHtmlEscaped()));
    }
    runEnded();
}

void MainWindow::stoppedGetImages(bool result)
{
    Q_UNUSED(result)
    if (m_userBatch->isRunning())
        return;
    runEnded();
}

void MainWindow::on_actionUpdateAll_triggered()
{
    if (isDownloading()) {
        MessageBoxes::information(this, tr("提示"), tr("请下载完成后，再更新全部用户。"));
        return;
    }
    const WeiboUserVector users = ImageDB::instance()->getUsers();
    if (users.isEmpty()) {
        clearMessage(-1);
        emit showMessage(
            0, tr("<b><font color=red>还没有记录任何用户，请先获取一位用户的相册</font></b>"));
        return;
    }
    if (!ensureSaveFolder() || !lockForRun())
        return;
    m_recentUsersTimer->stop();
    ui->listAlbum->clear();
    m_albums.clear();
    ui->chkSelAll->setChecked(false);
    setButtons(false, false, true);
    clearMessage(-1);
    m_proxyFailure.clear();
    m_userBatch->start(users);
}

void MainWindow::on_actionImportCookies_triggered()
{
    CookieImportDialog dialog(m_browserView->cookieJar(), QDir::homePath(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const CookieImport::Report &report = dialog.report();
    MessageBoxes::information(
        this, tr("导入 Cookie"),
        (QStringList(report.summary()) + report.notes()).join(QLatin1Char('\n')));
    // The page shown was made for the visitor the tab was before.
    m_browserView->webView()->reload();
}

void MainWindow::batchUserStarted()
{
    // The list is being read: no image count yet.
    m_progress->setRange(0, 0);
    m_progress->setFormat(tr("用户 %1/%2，正在读取相册列表")
                              .arg(m_userBatch->userNumber())
                              .arg(m_userBatch->userCount()));
    setProgressShown(true);
    clearMessage(-1);
    m_messageLabels[0]->setMessage(m_userBatch->userText());
}

void MainWindow::batchFinished()
{
    runEnded();
    clearMessage(-1);
    emit showMessage(0, m_userBatch->closingText());
    if (m_userBatch->endedSignedOut())
        emit showMessage(1, tr("<b><font color=red>您还未登录新浪微博，不能获取相册</font></b>"));
    showProxyFailure();
}

void MainWindow::batchStopped()
{
    runEnded();
    emit showMessage(0, tr("<b><font color=red>已停止更新全部用户</font>（用户 %1/%2），已保存"
                           "<font color=green> %3 </font>张图片</b>")
                            .arg(m_userBatch->userNumber())
                            .arg(m_userBatch->userCount())
                            .arg(m_userBatch->total().imagesSaved));
}

void MainWindow::proxyFailed(const QString &text)
{
    m_proxyFailure = text;
    emit showMessage(0, text);
}

void MainWindow::showProxyFailure()
{
    if (!m_proxyFailure.isEmpty())
        emit showMessage(1, m_proxyFailure);
}

bool MainWindow::lockForRun()
{
    ImageDB *database = ImageDB::instance();
    if (!database->isUsable()) {
        // Nothing could be recorded: every image would be fetched again, and numbered alike.
        emit showMessage(0, tr("<b><font color=red>无法使用下载记录数据库，不能下载</font></b>"));
        MessageBoxes::warning(this, tr("提示"),
                              WindowTexts::databaseProblem(Config::databasePath(), false,
                                                           database->startupWarning()));
        return false;
    }

    auto lock = std::make_unique<RunLock>();
    if (!lock->acquire(Config::databasePath(), Config::instance()->saveDir())) {
        LOG_ERROR.noquote() << lock->refusal();
        emit showMessage(0, WindowTexts::runLockRefusalLine(*lock));
        MessageBoxes::warning(this, tr("提示"), WindowTexts::runLockRefusal(*lock));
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
    setButtons(true, !m_albums.isEmpty(), false);
    hideProgress();
    if (!m_userBatch->isRunning())
        showProxyFailure();
    const QString unwritten = ImageDB::instance()->writeFailure();
    if (!unwritten.isEmpty()) {
        emit showMessage(
            0, tr("<b><font color=red>下载记录无法写入（磁盘已满？），下载已停止</font></b>"));
        MessageBoxes::warning(this, tr("提示"), unwritten);
    }
}

void MainWindow::showProgress(const RunProgress &progress)
{
    // The whole run as the album list states it (corrected as albums are read), and as done
    // what has ended for good: saved, given up, or downloaded before. Nothing under way counts,
    // so the bar stands still while nothing is being finished. No count yet shows as busy.
    const int total = progress.statedImages;
    const int done = qMin(progress.summary.imagesAccounted(), total);
    m_progress->setRange(0, total);
    m_progress->setValue(done);
    const QString run = tr("相册 %1/%2，图片 %3/%4")
                            .arg(qMax(progress.albumNumber, 1))
                            .arg(progress.albumCount)
                            .arg(done)
                            .arg(total);
    m_progress->setFormat(m_userBatch->isRunning() ? tr("用户 %1/%2，%3")
                                                         .arg(m_userBatch->userNumber())
                                                         .arg(m_userBatch->userCount())
                                                         .arg(run)
                                                   : run);
    m_progress->setToolTip(progress.albumStatedImages >= 0
                               ? tr("本相册：%1/%2 张")
                                     .arg(progress.albumEndedImages + progress.albumSkippedImages)
                                     .arg(progress.albumStatedImages)
                               : QString());
    setProgressShown(true);
}

void MainWindow::hideProgress()
{
    setProgressShown(false);
    m_progress->reset();
}

void MainWindow::receiveMessage(int index, const QString &msg)
{
    // While every user is updated, the run line says whose run it is.
    if (index == 0 && !msg.isEmpty() && m_userBatch && m_userBatch->isRunning())
        m_messageLabels[0]->setMessage(m_userBatch->userMark() + msg);
    else if (index >= 0 && index < 3)
        m_messageLabels[index]->setMessage(msg);
    else if (index == -1)
        clearMessage(-1);
    fitLines();
}

void MainWindow::clearMessage(int index)
{
    if (index >= 0 && index < 3) {
        m_messageLabels[index]->setMessage(QString());
    } else if (index == -1) {
        for (StatusLabel *label : m_messageLabels)
            label->setMessage(QString());
    }
    fitLines();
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
    // The page's owner first and chosen (it is whose page the user is looking at), then the
    // others in a stable order.
    QVector<WeiboUser> ordered(users.cbegin(), users.cend());
    const QString owner = m_browserView ? m_browserView->pageOwnerId() : QString();
    std::sort(ordered.begin(), ordered.end(), [&owner](const WeiboUser &a, const WeiboUser &b) {
        if ((a.id == owner) != (b.id == owner))
            return a.id == owner;
        return a.id < b.id;
    });
    for (const WeiboUser &user : qAsConst(ordered))
        m_comboDetectedUsers->addItem(userLabel(user.id, user.nicky));
    m_comboDetectedUsers->setCurrentIndex(0);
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
    // Return in the field is answered by userFieldReturnPressed() alone.
    if (std::exchange(m_returnInUserField, false))
        return;
    // Picking the entry on top again changes nothing.
    if (index <= 0 || index >= ui->comboWeiboUser->count())
        return;
    moveRecentUserToTop(index);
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
    // Records deleted in the dialog must not come back through the newest user's albums.
    m_recentUsersTimer->stop();
    {
        ExportDialog dialog;
        dialog.exec();
    }
    recordsMayHaveChanged();
}

void MainWindow::recordsMayHaveChanged()
{
    QComboBox *combo = ui->comboWeiboUser;
    const QString field = combo->currentText();
    const bool fieldWasEntry =
        combo->findText(field, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0;
    fillRecentUsers();
    const bool fieldIsEntry =
        combo->findText(field, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0;
    // An entry that went with its records leaves an empty field, not a user that is gone.
    combo->setEditText(fieldWasEntry && !fieldIsEntry ? QString() : field);

    const QString id = Config::instance()->userId();
    if (id.isEmpty())
        return;
    const WeiboUserVector recorded = ImageDB::instance()->getUsers();
    const bool stillRecorded = std::any_of(recorded.cbegin(), recorded.cend(),
                                           [&id](const WeiboUser &user) { return user.id == id; });
    if (!stillRecorded)
        forgetCurrentUser();
}

void MainWindow::forgetCurrentUser()
{
    Config *config = Config::instance();
    const QString label =
        userRichLabel(config->userId().toHtmlEscaped(), config->nicky().toHtmlEscaped());
    ui->listAlbum->clear();
    m_albums.clear();
    ui->chkSelAll->setChecked(false);
    config->setUserId(QString());
    config->setNicky(QString());
    setButtons(true, false, false);
    clearMessage(-1);
    emit showMessage(0, tr("已删除 %1 的下载记录").arg(label));
}

QString MainWindow::downloadFolder() const
{
    const Config *config = Config::instance();
    const QString dir = config->saveDir();
    const QString nicky = config->nicky();
    // The user's folder as the downloads name it, never a path the nickname
    // could steer outside the save folder.
    const QString userDir = FolderNames(ImageDB::instance()).userPath(dir, config->userId(), nicky);
    return !nicky.isEmpty() && QFileInfo(userDir).isDir() ? userDir : dir;
}

void MainWindow::openOnDesktop(const QUrl &url)
{
    if (!DesktopServices::open(url))
        MessageBoxes::information(this, tr("提示"), WindowTexts::cannotOpen(url));
}

bool MainWindow::ensureSaveFolder()
{
    Config *config = Config::instance();
    const QString wanted = config->configuredSaveDir();
    if (QFileInfo(wanted).isDir()) {
        // Back since the start (a drive mounted meanwhile): the run goes where the settings say.
        if (config->saveDir() != wanted)
            config->setSaveDir(wanted);
        return true;
    }
    const QMessageBox::StandardButton answer =
        MessageBoxes::choose(this, tr("提示"), WindowTexts::saveFolderMissing(wanted),
                             {{QMessageBox::Yes, tr("创建目录")},
                              {QMessageBox::Open, tr("选择其他目录")},
                              {QMessageBox::Cancel, tr("取消")}},
                             QMessageBox::Cancel);
    if (answer == QMessageBox::Yes) {
        if (QDir().mkpath(wanted)) {
            config->setSaveDir(wanted);
            return true;
        }
        MessageBoxes::warning(this, tr("提示"),
                              tr("无法创建目录：\n%1").arg(QDir::toNativeSeparators(wanted)));
    } else if (answer == QMessageBox::Open) {
        const QString chosen = QFileDialog::getExistingDirectory(
            this, tr("下载保存目录"), QDir::homePath(),
            QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
        if (!chosen.isEmpty() && QFileInfo(chosen).isDir()) {
            // The user's own choice: it becomes the setting, as in the settings dialog.
            config->setSaveDir(chosen);
            config->save();
            return true;
        }
    }
    emit showMessage(0, tr("<b><font color=red>下载保存目录不存在，没有开始下载</font></b>"));
    return false;
}

void MainWindow::on_actionOpenDir_triggered()
{
    openOnDesktop(QUrl::fromLocalFile(downloadFolder()));
}

void MainWindow::on_actionHelp_triggered()
{
    openOnDesktop(QUrl::fromUserInput(Config::instance()->makerRoot() + QStringLiteral("help/")));
}

void MainWindow::on_actionEmail_triggered()
{
    QUrl mail(QStringLiteral("mailto:") + Config::instance()->feedbackAddress());
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"),
                       tr("【") + Config::titleText() + tr("】 用户反馈"));
    mail.setQuery(query);
    openOnDesktop(mail);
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
    connect(notice, &QLabel::linkActivated, this, [this, link] { openOnDesktop(link); });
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

void MainWindow::showStartupProblems()
{
    showStartupWarning(WindowTexts::settingsProblem(Config::instance()->startupProblem()));
    ImageDB *database = ImageDB::instance();
    if (!database->startupWarning().isEmpty())
        showStartupWarning(WindowTexts::databaseProblem(
            Config::databasePath(), database->isUsable(), database->startupWarning()));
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
