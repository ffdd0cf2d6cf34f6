#include "ExportDialog.h"

#include <QHeaderView>
#include <QTableWidgetItem>

#include "Common/Config.h"
#include "Common/RunLock.h"
#include "Database/ImageDB.h"
#include "Logger/Logger.h"
#include "MessageBoxes.h"
#include "ui_ExportDialog.h"

ExportDialog::ExportDialog(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::ExportDialog>())
{
    setWindowIcon(QIcon(QStringLiteral(":icon/vireo.ico")));
    ui->setupUi(this);
    setUpTable();
    reload();
}

ExportDialog::~ExportDialog() = default;

void ExportDialog::setUpTable()
{
    QTableWidget *table = ui->tableID;
    table->setColumnCount(3);
    table->setHorizontalHeaderLabels({tr("微博昵称"), tr("相册数"), tr("解析图片数")});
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
        table->setItem(row, 0, new QTableWidgetItem(item.nicky));
        table->setItem(row, 1, new QTableWidgetItem(QString::number(item.album_count)));
        table->setItem(row, 2, new QTableWidgetItem(QString::number(item.image_count)));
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
    // By the records, not by the cell: a nickname of spaces, or one shown shortened, is a user.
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
        MessageBoxes::information(this, tr("提示"),
                                  tr("@%1 解析图片数为 0，请先解析再导出。").arg(user->nicky));
        ui->tableID->setFocus();
        return;
    }
    LOG_TRACE << "Export user:" << user->user_key;
    ImageDB::instance()->exportImage(user->user_key, user->nicky);
    ui->tableID->setFocus();
}

void ExportDialog::on_btnDel_clicked()
{
    const AlbumPageItem *user = selectedUser();
    if (!user)
        return;
    const int key = user->user_key;
    if (!MessageBoxes::confirm(this, tr("确认"),
                               tr("是否要删除 @%1 下载记录？").arg(user->nicky))) {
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
    MessageBoxes::warning(this, tr("提示"), lock.refusal());
    ui->tableID->setFocus();
    return false;
}
