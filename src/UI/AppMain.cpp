#include "AppMain.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QTimer>

#include "Common/Config.h"
#include "Common/Log.h"
#include "Common/Records.h"
#include "Common/SignalWatcher.h"
#include "Common/Translations.h"
#include "Common/WorkingFolder.h"
#include "Database/ImageDB.h"
#include "Download/SettingsHandover.h"
#include "Logger/Logger.h"
#include "MainWindow.h"
#include "Service/ProxyRoute.h"
#include "base/at_exit.h"

int runPavona(int argc, char *argv[])
{
    SignalWatcher::ignoreFileSizeSignal();
    // Before anything reads a path of the working folder.
    const WorkingFolder workingFolder = WorkingFolder::choose();
    base::AtExitManager atExit;
    registerRecordTypes();

    auto *app = new QApplication(argc, argv);
    Log::instance()->InitializeLogger();
    workingFolder.log();
    // Before the first widget, so that every text is built in the language chosen.
    auto *translations = new Translations(Translations::Window, Config::instance()->language());
    LOG_INFO.noquote() << translations->description();
    if (!translations->settingUnderstood())
        LOG_WARN.noquote() << translations->settingWarningForLog();

    // Before the first request: the browser tab's home page, the hidden pages, the images and
    // the version file all go the way PROXY (or the environment) says.
    Config *config = Config::instance();
    const ProxyRoute route = ProxyRoute::fromSetting(config->proxy());
    // The floors below read no settings: what they need is handed down before they are used.
    SettingsHandover::apply(*config, route);
    for (const QString &problem : route.problems())
        LOG_WARN.noquote() << problem;
    if (!config->maxRateWarning().isEmpty())
        LOG_WARN.noquote() << config->maxRateWarning();

    auto *font = new QFont();
    font->setFamily(QStringLiteral("SimSun"));
    QApplication::setFont(*font);

    auto *styleSheet = new QString();
    QFile styleFile(QStringLiteral(":/theme/StyleSheet.css"));
    if (styleFile.open(QIODevice::ReadOnly))
        *styleSheet = QString::fromUtf8(styleFile.readAll());
    app->setStyleSheet(*styleSheet);

    // A logout sends SIGTERM: close as the close button does, so the run stops
    // and the success set, the cookies and the settings are saved. Watched from
    // before the window exists, so that a signal during start-up is not fatal.
    MainWindow *window = nullptr;
    bool closeRequested = false;
    auto *watcher = new SignalWatcher();
    QObject::connect(watcher, &SignalWatcher::received, app,
                     [&window, &closeRequested](int signalNumber) {
                         LOG_INFO << "Signal" << signalNumber << "received, closing.";
                         if (window)
                             window->closeForExit();
                         else
                             closeRequested = true;
                     });
    window = new MainWindow();
    // The last resort when closing hangs (the GUI thread stuck in a page's
    // script): keep what the run finished.
    ImageDB *database = ImageDB::instance();
    watcher->setWatchdog([database](int) { database->flushImageSuccess(); });
    window->show();
    // The log gets it as pavona-weibo-get prints it; the user in the window's language.
    if (!Config::instance()->startupWarning().isEmpty())
        LOG_WARN.noquote() << Config::instance()->startupWarning();
    window->showStartupProblems();
    window->showStartupWarning(translations->settingWarning());
    window->showStartupWarning(Config::instance()->maxRateWarning());
    // Requests meant for an unusable proxy fail; the box says why.
    for (const QString &problem : route.problems())
        window->showStartupWarning(problem);
    if (closeRequested)
        QTimer::singleShot(0, window, &QWidget::close);
    const int result = app->exec();

    // The window and the application go before the at-exit manager tears down
    // the process-wide objects.
    // The watcher's bound on a signalled stop covers the window's teardown too.
    delete window;
    delete watcher;
    delete styleSheet;
    delete font;
    delete translations;
    delete app;
    return result;
}
