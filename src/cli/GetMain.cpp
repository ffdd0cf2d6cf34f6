#include "GetMain.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <optional>

#include "BatchJob.h"
#include "Browser/CookieImport.h"
#include "Browser/CookieJar.h"
#include "Common/AppInfo.h"
#include "Common/Config.h"
#include "Common/Log.h"
#include "Common/Records.h"
#include "Common/RunLock.h"
#include "Common/SignalWatcher.h"
#include "Common/Translations.h"
#include "Common/WorkingFolder.h"
#include "ConfigOverride.h"
#include "Console.h"
#include "Database/ImageDB.h"
#include "Download/SettingsHandover.h"
#include "GetCommandLine.h"
#include "GetJob.h"
#include "Logger/Logger.h"
#include "Service/ProxyRoute.h"
#include "UserList.h"
#include "base/at_exit.h"

namespace {

void warn(const QString &text)
{
    Console::err(QStringLiteral("pavona-weibo-get: warning: ") + text);
    LOG_WARN.noquote() << text;
}

// Every Qt GUI application looks into the runtime folder as it starts (for a sandbox's
// marker file), and Qt warns on standard error when XDG_RUNTIME_DIR is unset, as it is under
// cron: every cron mail would carry that warning. A folder of this run's own stands in for the
// session's: mkdtemp makes it 0700 as the variable requires, and it goes when the run ends.
std::unique_ptr<QTemporaryDir> privateRuntimeFolder()
{
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return nullptr;
    auto folder =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/pavona-weibo-get-"));
    if (!folder->isValid())
        return nullptr;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder->path()));
    return folder;
}

// Takes the sign-in of --cookies or --cookies-from-browser into the cookie file before anything
// else happens; the cookies that end with the browser session go to the run's own jars through
// options. Returns the exit code when the import failed: then nothing else is done and the
// cookie file is as it was.
std::optional<int> importCookies(GetOptions &options, const QString &startedIn)
{
    const Outcome<CookieImport::Source> source =
        options.cookiesFile.isEmpty()
            ? CookieImport::browserSource(options.cookiesFromBrowser)
            : Outcome<CookieImport::Source>(CookieImport::cookieFile(options.cookiesFile));
    CookieJar jar(nullptr);
    const Outcome<CookieImport::Report> report =
        source ? CookieImport::run(source.value(), jar, QDir::homePath(), startedIn)
               : Outcome<CookieImport::Report>(source.failure());
    if (!report) {
        Console::err(QStringLiteral("pavona-weibo-get: ") + report.errorText());
        LOG_ERROR.noquote() << "Cookies not imported:" << report.errorText();
        return GetJob::BadUsage;
    }
    Console::err(QStringLiteral("pavona-weibo-get: ") + report->summary());
    for (const QString &note : report->notes())
        Console::err(QStringLiteral("pavona-weibo-get: ") + note);
    options.sessionCookies = report->sessionCookies;
    return std::nullopt;
}

} // namespace

int runGet(int argc, char *argv[])
{
    SignalWatcher::ignoreFileSizeSignal();
    // Made first, so that it goes last, after everything that might ask Qt for it.
    const std::unique_ptr<QTemporaryDir> runtimeFolder = privateRuntimeFolder();
    // Before anything reads a path of the working folder.
    const WorkingFolder workingFolder = WorkingFolder::choose();
    // The hidden pages need a QApplication, never a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // Made before the at-exit manager, so that the locks are let go only after the database's
    // last save at exit.
    RunLock runLock;
    base::AtExitManager atExit;
    registerRecordTypes();

    int result = 0;
    {
        QApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("pavona-weibo-get"));
        QCoreApplication::setApplicationVersion(
            QStringLiteral("%1.%2").arg(AppInfo::kMajorVersion).arg(AppInfo::kMinorVersion));
        // Before the parser builds --help. The settings are not loaded yet (--help must not
        // write config.ini), so the one key is read on its own.
        const Translations translations(Translations::CommandLine, Config::storedLanguage());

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
        GetOptions options = commandLine.options();
        // A relative --save-dir is under the folder the command was given in, also when the
        // working folder is the data folder.
        if (!options.saveDir.isEmpty())
            options.saveDir = QDir(workingFolder.startedIn()).absoluteFilePath(options.saveDir);

        // Read before anything is written: a list that cannot be read is bad usage.
        UserList users;
        users.add(options.userIds);
        if (!options.usersFile.isEmpty()) {
            const QString path =
                options.usersFile == QLatin1String("-")
                    ? options.usersFile
                    : QDir(workingFolder.startedIn()).absoluteFilePath(options.usersFile);
            const Outcome<void> read = users.readFile(path, options.usersFile);
            if (!read) {
                Console::err(QStringLiteral("pavona-weibo-get: ") + read.errorText());
                return GetJob::BadUsage;
            }
            for (const QString &problem : users.problems())
                Console::err(QStringLiteral("pavona-weibo-get: ") + problem);
            if (users.isEmpty() && !options.recorded) {
                Console::err(QStringLiteral("pavona-weibo-get: ") +
                             QCoreApplication::translate("main", "No user ID in %1.")
                                 .arg(options.usersFile));
                return GetJob::BadUsage;
            }
        }

        Log::instance()->InitializeLogger();
        workingFolder.log();
        LOG_INFO.noquote() << translations.description();
        if (!translations.settingUnderstood()) {
            // Shown in the language chosen, logged in English.
            Console::err(QStringLiteral("pavona-weibo-get: warning: ") +
                         translations.settingWarning());
            LOG_WARN.noquote() << translations.settingWarningForLog();
        }
        if (!Config::instance()->startupWarning().isEmpty())
            warn(Config::instance()->startupWarning());
        // --limit-rate stands in for it.
        if (!Config::instance()->maxRateWarning().isEmpty() && !options.maxRate)
            warn(Config::instance()->maxRateWarning());
        for (const QString &problem : users.problems())
            LOG_WARN.noquote() << problem;
        ConfigOverride settings;
        const Outcome<void> applied = settings.apply(options);
        if (!applied) {
            Console::err(QStringLiteral("pavona-weibo-get: ") + applied.errorText());
            return GetJob::BadUsage;
        }
        if (options.importsCookies()) {
            if (const std::optional<int> refused =
                    importCookies(options, workingFolder.startedIn()))
                return *refused;
            if (options.importsOnly())
                return GetJob::Done;
        }
        // A save folder that is not there (a drive not mounted) must not send the images
        // elsewhere behind the user's back; the user mounts it, makes it or names another.
        const Config *config = Config::instance();
        if (options.downloads() && config->isSaveDirMissing()) {
            const QString text =
                QCoreApplication::translate(
                    "main", "The save folder %1 (SAVE_DIR in %2) does not exist. Connect its "
                            "drive or create it, or give another with --save-dir.")
                    .arg(QDir::toNativeSeparators(config->configuredSaveDir()),
                         QDir::toNativeSeparators(Config::configPath()));
            LOG_ERROR.noquote() << text;
            Console::err(QStringLiteral("pavona-weibo-get: ") + text);
            return GetJob::BadUsage;
        }

        // Before the first request: every connection of the run goes the way the user said.
        const ProxyRoute route =
            options.proxy.isEmpty()
                ? ProxyRoute::fromSetting(Config::instance()->proxy())
                : ProxyRoute::fromSetting(options.proxy, QStringLiteral("--proxy"));
        if (!route.problems().isEmpty()) {
            for (const QString &problem : route.problems())
                Console::err(QStringLiteral("pavona-weibo-get: ") + problem);
            return GetJob::BadUsage;
        }
        // The floors below read no settings: what they need is handed down before they are used.
        SettingsHandover::apply(*Config::instance(), route);

        // Before anything reads or writes runtime.dat or the save folder. Listing writes the
        // user and albums into runtime.dat but nothing into the save folder.
        if (!runLock.acquire(Config::databasePath(),
                             options.downloads() ? Config::instance()->saveDir() : QString())) {
            Console::err(QStringLiteral("pavona-weibo-get: ") + runLock.refusal());
            return GetJob::Locked;
        }
        for (const QString &warning : runLock.warnings())
            warn(warning);
        ImageDB *database = ImageDB::instance();
        // Without a database nothing done could be remembered: every run would fetch
        // everything again. The service has logged what it found.
        if (!database->isUsable()) {
            Console::err(QStringLiteral("pavona-weibo-get: ") + database->startupWarning());
            Console::err(QCoreApplication::translate("main", "Nothing was downloaded."));
            return GetJob::DatabaseUnusable;
        }
        if (!database->startupWarning().isEmpty())
            Console::err(QStringLiteral("pavona-weibo-get: warning: ") +
                         database->startupWarning());
        // The service has logged them.
        for (const QString &warning : database->journalWarnings())
            Console::err(QStringLiteral("pavona-weibo-get: warning: ") + warning);

        // From here on a signal stops the run instead of ending the process.
        SignalWatcher signalWatcher;
        signalWatcher.setWatchdog(
            [database](int) {
                Console::err(QCoreApplication::translate(
                    "main", "pavona-weibo-get: Stopping takes too long; keeping what was "
                            "downloaded and ending now."));
                database->flushImageSuccess();
            },
            options.stopBoundMs.value_or(SignalWatcher::kDefaultStopBoundMs));
        QHash<QString, QString> nicknames;
        if (options.isBatch()) {
            for (const WeiboUser &user : database->getUsers()) {
                nicknames.insert(user.id, user.nicky);
                if (options.recorded)
                    users.add(user.id);
            }
        }
        BatchJob job(options, users.ids(), nicknames);
        QObject::connect(&signalWatcher, &SignalWatcher::received, &job, &BatchJob::interrupt);
        QObject::connect(&job, &BatchJob::finished, &app,
                         [](int code) { QCoreApplication::exit(code); });
        QTimer::singleShot(0, &job, &BatchJob::start);
        result = app.exec();
    }
    return result;
}
