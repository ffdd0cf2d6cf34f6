#pragma once

#include <QDialog>
#include <QHash>

#include <memory>

#include "Common/Records.h"

class RunLock;

namespace Ui {
class ExportDialog;
}

// Lists the recorded users ten to a page with their album and image counts and when each was
// last downloaded; exports one user's image list, deletes one user's records or clears all.
class ExportDialog final : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kPageSize = 10;

    explicit ExportDialog(QWidget *parent = nullptr);
    ~ExportDialog() override;

    int pageCount() const { return m_pageCount; }
    int currentPage() const { return m_currentPage; }

    // The last-download column: the stored local time to the minute, "从未" for never.
    static QString lastDownloadText(const QString &stored);

private slots:
    void showExported(int userKey, const QString &path, bool editorStarted);
    void on_btnPre_clicked();
    void on_btnNext_clicked();
    void on_btnExport_clicked();
    void on_btnDel_clicked();
    void on_btnClearAll_clicked();

private:
    Q_DISABLE_COPY(ExportDialog)

    void setUpTable();
    // Counts the pages again, then shows the current one.
    void reload();
    void refreshPage();
    // The user of the table's current row; null with the "empty" box when the
    // row shows nobody.
    const AlbumPageItem *selectedUser();
    // A nickname as the dialog shows it: without invisible format characters, cut to a width.
    QString shownNickname(const QString &nicky) const;
    // Deleting and clearing hold the working folder as a download does; false (the user is
    // told who holds it) when a run is using it.
    bool lockWorkingFolder(RunLock &lock);

    std::unique_ptr<Ui::ExportDialog> ui;
    int m_pageCount = 0;
    int m_currentPage = 0;
    AlbumPage m_page;
    // Exports asked for and not answered yet: user key, nickname as shown.
    QHash<int, QString> m_exporting;
};
