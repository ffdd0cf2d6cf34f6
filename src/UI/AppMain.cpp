#include "AppMain.h"

#include <QApplication>
#include <QFile>
#include <QFont>

#include "Common/Log.h"
#include "Common/Records.h"
#include "MainWindow.h"
#include "base/at_exit.h"

int runPavona(int argc, char *argv[])
{
    base::AtExitManager atExit;
    registerRecordTypes();

    auto *app = new QApplication(argc, argv);
    Log::instance()->InitializeLogger();

    auto *font = new QFont();
    font->setFamily(QStringLiteral("SimSun"));
    QApplication::setFont(*font);

    auto *styleSheet = new QString();
    QFile styleFile(QStringLiteral(":/theme/StyleSheet.css"));
    if (styleFile.open(QIODevice::ReadOnly))
        *styleSheet = QString::fromUtf8(styleFile.readAll());
    app->setStyleSheet(*styleSheet);

    auto *window = new MainWindow();
    window->show();
    const int result = app->exec();

    // The window and the application go before the at-exit manager tears down
    // the process-wide objects.
    delete window;
    delete styleSheet;
    delete font;
    delete app;
    return result;
}
