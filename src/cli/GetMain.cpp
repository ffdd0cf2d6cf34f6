#include "GetMain.h"

#include <QApplication>
#include <QTimer>

#include "Common/AppInfo.h"
#include "Common/Log.h"
#include "Common/Records.h"
#include "Common/SignalWatcher.h"
#include "ConfigOverride.h"
#include "Console.h"
#include "Database/ImageDB.h"
#include "GetCommandLine.h"
#include "GetJob.h"
#include "base/at_exit.h"

int runGet(int argc, char *argv[])
{
    // The hidden pages need a QApplication, never a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    base::AtExitManager atExit;
    registerRecordTypes();

    int result = 0;
    {
        QApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("pavona-weibo-get"));
        QCoreApplication::setApplicationVersion(
            QStringLiteral("%1.%2").arg(AppInfo::kMajorVersion).arg(AppInfo::kMinorVersion));

        GetCommandLine commandLine;
        switch (commandLine.parse(QCoreApplication::arguments())) {
        case GetCommandLine::Help:
            Console::out(commandLine.helpText());
            return 0;
        case GetCommandLine::Version:
            Console::out(QCoreApplication::applicationName() + QLatin1Char(' ') +
                         QCoreApplication::applicationVersion());
            return 0;
        case GetCommandLine::BadUsage:
            Console::err(QStringLiteral("pavona-weibo-get: ") + commandLine.error());
            Console::err(QCoreApplication::translate("main", "Try --help."));
            return GetJob::BadUsage;
        case GetCommandLine::Run:
            break;
        }

        Log::instance()->InitializeLogger();
        ConfigOverride settings;
        QString error;
        if (!settings.apply(commandLine.options(), &error)) {
            Console::err(QStringLiteral("pavona-weibo-get: ") + error);
            return GetJob::BadUsage;
        }

        // Without a database nothing done could be remembered: every run would
        // fetch everything again.
        const ImageDB *db = ImageDB::instance();
        if (!db->isUsable()) {
            Console::err(QStringLiteral("pavona-weibo-get: ") + db->startupWarning());
            Console::err(QCoreApplication::translate("main", "Nothing was downloaded."));
            return GetJob::DatabaseUnusable;
        }

        // From here on a signal stops the run instead of ending the process.
        SignalWatcher signalWatcher;
        GetJob job(commandLine.options());
        QObject::connect(&signalWatcher, &SignalWatcher::received, &job, &GetJob::interrupt);
        QObject::connect(&job, &GetJob::finished, &app,
                         [](int code) { QCoreApplication::exit(code); });
        QTimer::singleShot(0, &job, &GetJob::start);
        result = app.exec();
    }
    return result;
}
