#pragma once

#include <QDialog>
#include <QDir>
#include <QList>

#include <memory>

#include "Browser/CookieImport.h"
#include "Browser/FirefoxProfiles.h"

class CookieJar;

namespace Ui {
class CookieImportDialog;
}

// 导入 Cookie…: signs the window (and pavona-weibo-get) in with the cookies of the user's own
// browser, from a cookies.txt or a Firefox profile, through CookieImport into the browser tab's
// jar. OK imports; a source that cannot be imported is explained in a box and the dialog stays
// open, the jar unchanged.
class CookieImportDialog : public QDialog
{
    Q_OBJECT

public:
    // home: where Firefox's profiles are looked for.
    explicit CookieImportDialog(CookieJar *jar, const QString &home = QDir::homePath(),
                                QWidget *parent = nullptr);
    ~CookieImportDialog() override;

    void accept() override;

    // Once accepted: what was imported.
    const CookieImport::Report &report() const { return m_report; }

protected:
    // The platform's file chooser; an empty answer means the user cancelled. Tests answer in
    // its place.
    virtual QString askForFile(const QString &start);

private slots:
    void on_btnChooseFile_clicked();

private:
    Q_DISABLE_COPY(CookieImportDialog)

    void listProfiles();

    std::unique_ptr<Ui::CookieImportDialog> ui;
    CookieJar *m_jar;
    QString m_home;
    CookieImport::Report m_report;
};
