#include "MainWindow.h"

#include "Common/Config.h"
#include "ui_MainWindow.h"

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::MainWindow>())
{
    ui->setupUi(this);
    setWindowTitle(Config::titleText());
}

MainWindow::~MainWindow() = default;
