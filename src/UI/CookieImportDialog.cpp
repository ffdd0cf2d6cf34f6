#include "CookieImportDialog.h"

#include <QFileDialog>
#include <QPushButton>

#include "Browser/CookieJar.h"
#include "MessageBoxes.h"
#include "ui_CookieImportDialog.h"

CookieImportDialog::CookieImportDialog(CookieJar *jar, const QString &home, QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::CookieImportDialog>())
    , m_jar(jar)
    , m_home(home)
{
    setWindowIcon(QIcon(QStringLiteral(":icon/vireo.ico")));
    ui->setupUi(this);
    listProfiles();
    // The wrapped texts take the height they need at the form's width, in either language
    // (the form's own height fits neither).
    setMinimumWidth(width());
    ensurePolished();
    resize(width(), heightForWidth(width()));
    // Typing a file or picking a profile chooses that source.
    connect(ui->editFile, &QLineEdit::textEdited, this,
            [this] { ui->radioFile->setChecked(true); });
    connect(ui->comboProfile, QOverload<int>::of(&QComboBox::activated), this,
            [this] { ui->radioFirefox->setChecked(true); });
}

CookieImportDialog::~CookieImportDialog() = default;

void CookieImportDialog::listProfiles()
{
    const Outcome<QList<FirefoxProfiles::Profile>> profiles = FirefoxProfiles::list(m_home);
    if (!profiles || profiles->isEmpty()) {
        ui->comboProfile->addItem(profiles ? tr("没有 Firefox 配置文件") : profiles.errorText());
        ui->comboProfile->setEnabled(false);
        ui->radioFirefox->setEnabled(false);
        return;
    }
    for (const FirefoxProfiles::Profile &profile : profiles.value()) {
        const QString label = profile.isDefault ? tr("%1（默认）").arg(profile.name) : profile.name;
        ui->comboProfile->addItem(label, profile.folder);
        ui->comboProfile->setItemData(ui->comboProfile->count() - 1,
                                      QDir::toNativeSeparators(profile.folder), Qt::ToolTipRole);
        if (profile.isDefault)
            ui->comboProfile->setCurrentIndex(ui->comboProfile->count() - 1);
    }
}

QString CookieImportDialog::askForFile(const QString &start)
{
    return QFileDialog::getOpenFileName(this, tr("Cookie 文件"), start,
                                        tr("cookies.txt 文件 (*.txt);;所有文件 (*)"));
}

void CookieImportDialog::on_btnChooseFile_clicked()
{
    const QString file = askForFile(ui->editFile->text().isEmpty() ? m_home : ui->editFile->text());
    if (file.isEmpty())
        return;
    ui->editFile->setText(file);
    ui->radioFile->setChecked(true);
}

void CookieImportDialog::accept()
{
    CookieImport::Source source;
    if (ui->radioFile->isChecked()) {
        const QString file = ui->editFile->text().trimmed();
        if (file.isEmpty()) {
            MessageBoxes::warning(this, tr("导入 Cookie"), tr("请先选择 Cookie 文件。"));
            return;
        }
        source = CookieImport::cookieFile(file);
    } else {
        source = CookieImport::firefox(ui->comboProfile->currentData().toString());
    }
    const Outcome<CookieImport::Report> report = CookieImport::run(source, *m_jar, m_home);
    if (!report) {
        MessageBoxes::warning(this, tr("导入 Cookie"),
                              tr("没有导入 Cookie，登录保持不变：\n%1").arg(report.errorText()));
        return;
    }
    m_report = report.value();
    QDialog::accept();
}
