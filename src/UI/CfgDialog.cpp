#include "CfgDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>

#include "Common/Config.h"
#include "Common/UserStore.h"
#include "ui_CfgDialog.h"

CfgDialog::CfgDialog(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::CfgDialog>())
{
    setWindowIcon(QIcon(QStringLiteral(":icon/vireo.ico")));
    ui->setupUi(this);
    ui->labelWarn->setStyleSheet(QStringLiteral("color: red"));

    const Config *config = Config::instance();
    // The folder the settings name, also while it is missing: the user sees what is set.
    ui->edtInput->setText(config->configuredSaveDir());
    // The warning about a missing folder goes once a folder that exists is there.
    connect(ui->edtInput, &QLineEdit::textChanged, this, [this](const QString &folder) {
        if (QFileInfo(folder).isDir())
            ui->labelWarn->clear();
    });
    if (config->nameType() == 1)
        ui->radioAbstract->setChecked(true);
    else
        ui->radioOriginName->setChecked(true);
    ui->checkPrefix->setChecked(config->namePrefix());
    // Each spin box offers the whole range its setting allows, so that OK without changes
    // keeps what is set.
    ui->spinWeiboUserLimit->setValue(config->userLimit());
    ui->spinTimeout->setValue(config->waitTime());
    ui->spinRetryTimes->setValue(config->retryTimes());
}

CfgDialog::~CfgDialog() = default;

QString CfgDialog::askForFolder(const QString &start)
{
    return QFileDialog::getExistingDirectory(this, tr("下载保存目录"), start,
                                             QFileDialog::ShowDirsOnly |
                                                 QFileDialog::DontResolveSymlinks);
}

void CfgDialog::on_btnInput_clicked()
{
    const QString folder = askForFolder(ui->edtInput->text());
    if (folder.isEmpty())
        return;
    ui->edtInput->setText(folder);
    if (const auto store = UserStore::open())
        store->setValue(QLatin1String(kStoreKey), folder);
}

void CfgDialog::accept()
{
    const QString folder = ui->edtInput->text();
    if (!QFileInfo(folder).isDir()) {
        ui->labelWarn->setText(tr("目录不存在，请重新选择。"));
        return;
    }
    Config *config = Config::instance();
    config->setSaveDir(folder);
    config->setNamePrefix(ui->checkPrefix->isChecked());
    config->setNameType(ui->radioAbstract->isChecked() ? 1 : 0);
    config->setUserLimit(ui->spinWeiboUserLimit->value());
    config->setWaitTime(ui->spinTimeout->value());
    config->setRetryTimes(ui->spinRetryTimes->value());
    config->save();
    QDialog::accept();
}
