#include "AppMain.h"

#include <QApplication>
#include <QFile>
#include <QFont>

#include "Common/Log.h"
#include "Common/Records.h"
#include "Common/SignalWatcher.h"
#include "Logger/Logger.h"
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
    // A logout sends SIGTERM: close as the close button does, so the run stops
    // and the success set, the cookies and the settings are saved.
    auto *watcher = new SignalWatcher();
    QObject::connect(watcher, &SignalWatcher::received, window, [window](int signalNumber) {
        LOG_INFO << "Signal" << signalNumber << "received, closing.";
        window->close();
    });
    window->show();
    const int result = app->exec();

    // The window and the application go before the at-exit manager tears down
    // the process-wide objects.
    delete watcher;
    delete window;
    delete styleSheet;
    delete font;
    delete app;
    return result;
}
