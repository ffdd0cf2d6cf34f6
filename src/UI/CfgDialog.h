#pragma once

#include <QDialog>

#include <memory>

#include "Common/UserStore.h"

namespace Ui {
class CfgDialog;
}

// The settings dialog: save folder, file naming, length of the recent-user list,
// image time-out and retries. Opens with the current settings; OK checks the
// folder, writes everything into Config and saves config.ini.
class CfgDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CfgDialog(QWidget *parent = nullptr);
    ~CfgDialog() override;

    void accept() override;

    // Where the folder chooser's choice is also remembered.
    static constexpr const char *kStoreOrganization = UserStore::kOrganization;
    static constexpr const char *kStoreApplication = UserStore::kApplication;
    static constexpr const char *kStoreKey = "Config/SaveDir";

protected:
    // The platform's folder chooser; an empty answer means the user cancelled.
    // Tests answer in its place, since no chooser can be driven offscreen.
    virtual QString askForFolder(const QString &start);

private slots:
    void on_btnInput_clicked();

private:
    Q_DISABLE_COPY(CfgDialog)

    std::unique_ptr<Ui::CfgDialog> ui;
};
