#include "ExportDialog.h"

#include <QDateTime>
#include <QDir>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidgetItem>

#include "Common/Config.h"
#include "Common/FormatCharacters.h"
#include "Common/RunLock.h"
#include "Database/ImageDB.h"
#include "Logger/Logger.h"
#include "MessageBoxes.h"
#include "WindowTexts.h"
#include "ui_ExportDialog.h"

namespace {

// How wide a nickname may be in the table and in the boxes that name it.
constexpr int kNicknameWidth = 220;

} // namespace

ExportDialog::ExportDialog(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::ExportDialog>())
{
    setWindowIcon(QIcon(QStringLiteral(":icon/vireo.ico")));
    ui->setupUi(this);
    setUpTable();
    reload();
    // The database writes the list on its own thread and says here what became of it.
    connect(ImageDB::instance(), &ImageDB::imageListExported, this, &ExportDialog::showExported,
            Qt::QueuedConnection);
}

QString ExportDialog::shownNickname(const QString &nicky) const
{
    // A nickname comes from the service's pages: direction controls would turn the text
    // around it, line breaks would break the row.
    QString text = withoutInvisibleFormatCharacters(nicky);
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    return fontMetrics().elidedText(text, Qt::ElideRight, kNicknameWidth);
}

void ExportDialog::showExported(int userKey, const QString &path, bool editorStarted)
{
    // Only the answers to this dialog's own exports.
    if (!m_exporting.contains(userKey))
        return;
    const QString nicky = m_exporting.take(userKey);
    const QString file = QDir::toNativeSeparators(path);
    if (path.isEmpty())
        MessageBoxes::warning(this, tr("提示"),
                              tr("无法导出 @%1 的图片列表，原因见日志。").arg(nicky));
    else if (!editorStarted)
        MessageBoxes::information(
            this, tr("提示"),
            tr("@%1 的图片列表已导出到：\n%2\n无法打开文本编辑器 %3，请手动打开这个文件。")
                .arg(nicky, file, Config::instance()->textEditor()));
    else
        MessageBoxes::information(this, tr("提示"),
                                  tr("@%1 的图片列表已导出到：\n%2").arg(nicky, file));
    ui->tableID->setFocus();
}

ExportDialog::~ExportDialog() = default;

QString ExportDialog::lastDownloadText(const QString &stored)
{
    if (stored.isEmpty())
        return tr("从未");
    // To the minute: who is current, not when exactly.
    const QDateTime when = QDateTime::fromString(stored, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    return when.isValid() ? when.toString(QStringLiteral("yyyy-MM-dd hh:mm")) : stored;
}

void ExportDialog::setUpTable()
{
    QTableWidget *table = ui->tableID;
    table->setColumnCount(4);
    table->setHorizontalHeaderLabels(
        {tr("微博昵称"), tr("相册数"), tr("解析图片数"), tr("最后下载")});
    table->horizontalHeader()->setVisible(true);
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->setVisible(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setAlternatingRowColors(true);
}

void ExportDialog::reload()
{
    m_pageCount = ImageDB::instance()->getPageCount(kPageSize);
    refreshPage();
}

void ExportDialog::refreshPage()
{
    // Deleting the last users of the last page makes that page go away: show
    // the page that is now the last one rather than an empty one. Paging past
    // either end lands here too.
    m_currentPage = qBound(0, m_currentPage, qMax(0, m_pageCount - 1));
    m_page = ImageDB::instance()->getPage(m_currentPage, kPageSize);

    QTableWidget *table = ui->tableID;
    table->clearContents();
    table->setRowCount(m_page.size());
    for (int row = 0; row < m_page.size(); ++row) {
        const AlbumPageItem &item = m_page[row];
        auto *nickCell = new QTableWidgetItem(shownNickname(item.nicky));
        nickCell->setToolTip(withoutInvisibleFormatCharacters(item.nicky));
        table->setItem(row, 0, nickCell);
        table->setItem(row, 1, new QTableWidgetItem(QString::number(item.album_count)));
        table->setItem(row, 2, new QTableWidgetItem(QString::number(item.image_count)));
        table->setItem(row, 3, new QTableWidgetItem(lastDownloadText(item.last_download)));
    }
    table->resizeColumnsToContents();

    ui->labelPage->setText(QStringLiteral("%1 / %2").arg(m_currentPage + 1).arg(m_pageCount));
    ui->btnPre->setEnabled(m_currentPage > 0);
    ui->btnNext->setEnabled(m_currentPage < m_pageCount - 1);

    table->selectRow(0);
    table->setFocus();
}

const AlbumPageItem *ExportDialog::selectedUser()
{
    QTableWidget *table = ui->tableID;
    const int row = table->currentRow();
    // By the records, not by the cell: a nickname of spaces, of controls only, or one shown
    // shortened, is a user.
    if (row < 0 || row >= m_page.size()) {
        MessageBoxes::information(this, tr("提示"), tr("记录为空"));
        table->setFocus();
        return nullptr;
    }
    return &m_page[row];
}

void ExportDialog::on_btnPre_clicked()
{
    --m_currentPage;
    refreshPage();
}

void ExportDialog::on_btnNext_clicked()
{
    ++m_currentPage;
    refreshPage();
}

void ExportDialog::on_btnExport_clicked()
{
    const AlbumPageItem *user = selectedUser();
    if (!user)
        return;
    if (user->image_count <= 0) {
        MessageBoxes::information(
            this, tr("提示"),
            tr("@%1 解析图片数为 0，请先解析再导出。").arg(shownNickname(user->nicky)));
        ui->tableID->setFocus();
        return;
    }
    LOG_TRACE << "Export user:" << user->user_key;
    m_exporting.insert(user->user_key, shownNickname(user->nicky));
    const Config *config = Config::instance();
    ImageDB::instance()->exportImage(user->user_key, user->nicky, config->saveDir(),
                                     config->textEditor());
    ui->tableID->setFocus();
}

void ExportDialog::on_btnDel_clicked()
{
    const AlbumPageItem *user = selectedUser();
    if (!user)
        return;
    const int key = user->user_key;
    if (!MessageBoxes::confirm(this, tr("确认"),
                               tr("是否要删除 @%1 下载记录？").arg(shownNickname(user->nicky)))) {
        ui->tableID->setFocus();
        return;
    }
    RunLock lock;
    if (!lockWorkingFolder(lock))
        return;
    LOG_TRACE << "Remove user:" << key;
    ImageDB::instance()->removeUser(key);
    // The reload is served after the removal: the lock is let go only once it is done.
    reload();
}

void ExportDialog::on_btnClearAll_clicked()
{
    if (!MessageBoxes::confirm(this, tr("确认"), tr("是否要清空全部下载记录？"))) {
        ui->tableID->setFocus();
        return;
    }
    RunLock lock;
    if (!lockWorkingFolder(lock))
        return;
    LOG_TRACE << "Clear all records.";
    ImageDB::instance()->clearAll();
    reload();
}

bool ExportDialog::lockWorkingFolder(RunLock &lock)
{
    // A download in this folder, of the window or of pavona-weibo-get, would lose the records
    // under it.
    if (lock.acquire(Config::databasePath(), QString()))
        return true;
    LOG_ERROR.noquote() << lock.refusal();
    MessageBoxes::warning(this, tr("提示"), WindowTexts::runLockRefusal(lock));
    ui->tableID->setFocus();
    return false;
}
