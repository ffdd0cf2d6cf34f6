#include "CfgDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>

#include "Common/Config.h"
#include "ui_CfgDialog.h"

CfgDialog::CfgDialog(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::CfgDialog>())
{
    setWindowIcon(QIcon(QStringLiteral(":icon/vireo.ico")));
    ui->setupUi(this);
    ui->labelWarn->setStyleSheet(QStringLiteral("color: red"));

    const Config *config = Config::instance();
    ui->edtInput->setText(config->saveDir());
    if (config->nameType() == 1)
        ui->radioAbstract->setChecked(true);
    else
        ui->radioOriginName->setChecked(true);
    ui->checkPrefix->setChecked(config->namePrefix());
    // OK without changes must keep what is set; a value beyond the narrower
    // ranges offered here shows as the nearest one.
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
    QSettings store(QSettings::NativeFormat, QSettings::UserScope,
                    QLatin1String(kStoreOrganization), QLatin1String(kStoreApplication));
    store.setValue(QLatin1String(kStoreKey), folder);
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
