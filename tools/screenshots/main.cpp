#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QFont>
#include <QTextStream>

#include "Common/Config.h"
#include "Common/Log.h"
#include "Common/Records.h"
#include "Common/Translations.h"
#include "ScreenshotTour.h"
#include "base/at_exit.h"

// pavona-screenshots --site URL --out FOLDER [--lang en|zh_CN] USER_ID...
// Run it in a throw-away working folder and home: it signs nobody in and records the users
// in that folder's runtime.dat.
int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    base::AtExitManager atExit;
    registerRecordTypes();

    int result = 0;
    {
        QApplication app(argc, argv);
        QCommandLineParser parser;
        parser.setApplicationDescription(QStringLiteral(
            "Saves pictures of the window and its dialogs, drawn against a demo site."));
        parser.addHelpOption();
        const QCommandLineOption site(QStringLiteral("site"),
                                      QStringLiteral("Root URL of the demo site."),
                                      QStringLiteral("URL"));
        const QCommandLineOption out(QStringLiteral("out"),
                                     QStringLiteral("Folder the PNG files go to."),
                                     QStringLiteral("FOLDER"));
        const QCommandLineOption lang(
            QStringLiteral("lang"),
            QStringLiteral("Language of the window, as [Advanced] LANGUAGE names it (en, zh_CN); "
                           "the desktop's when not given."),
            QStringLiteral("LANG"));
        parser.addOptions({site, out, lang});
        parser.addPositionalArgument(QStringLiteral("USER_ID"),
                                     QStringLiteral("Users of the site; the first is downloaded."));
        parser.process(app);
        if (!parser.isSet(site) || !parser.isSet(out) || parser.positionalArguments().isEmpty()) {
            QTextStream(stderr) << parser.helpText();
            return 2;
        }

        // As the program starts: log, settings, language, font and style sheet.
        Log::instance()->InitializeLogger();
        Config *config = Config::instance();
        const Translations translations(Translations::Window, parser.value(lang));
        if (!translations.settingUnderstood()) {
            QTextStream(stderr) << translations.settingWarningForLog() << '\n';
            return 2;
        }
        config->setMainRoot(parser.value(site));
        config->setPhotoRoot(parser.value(site));
        config->setMakerRoot(parser.value(site));
        QFont font;
        font.setFamily(QStringLiteral("SimSun"));
        QApplication::setFont(font);
        QFile styleFile(QStringLiteral(":/theme/StyleSheet.css"));
        if (styleFile.open(QIODevice::ReadOnly))
            app.setStyleSheet(QString::fromUtf8(styleFile.readAll()));

        ScreenshotTour tour(parser.value(out), parser.positionalArguments());
        result = tour.run();
    }
    return result;
}
