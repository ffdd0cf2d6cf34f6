#include "Translations.h"

#include <QLibraryInfo>
#include <QSet>
#include <QTranslator>

#include <mutex>

namespace {

// In English for the log, translated for the user.
const char kUnknownSetting[] =
    QT_TRANSLATE_NOOP("Translations", "LANGUAGE=%1 in config.ini is not a language of the "
                                      "program (zh_CN or en); the desktop's language is used.");

// Qt's own wording of the help options reads stiffly in Chinese: the command line's
// translation carries these too, and is looked up before Qt's.
[[maybe_unused]] const char *const kParserTexts[] = {
    QT_TRANSLATE_NOOP("QCommandLineParser", "Displays help on commandline options."),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Displays help including Qt specific options."),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Displays version information.")};

// Qt's texts that the user reads on widgets and in --help. Its error strings (files, sockets,
// network replies, SQL) are left out: they end up in log lines, which stay English.
class QtShownTexts final : public QTranslator
{
public:
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override
    {
        static const QSet<QByteArray> shown = {"QPlatformTheme",
                                               "QDialogButtonBox",
                                               "QMessageBox",
                                               "QFileDialog",
                                               "QFileSystemModel",
                                               "QInputDialog",
                                               "QProgressDialog",
                                               "QColorDialog",
                                               "QFontDialog",
                                               "QErrorMessage",
                                               "QWizard",
                                               "QDialog",
                                               "QLineEdit",
                                               "QWidgetTextControl",
                                               "QAbstractSpinBox",
                                               "QScrollBar",
                                               "QUnicodeControlCharacterMenu",
                                               "QComboBox",
                                               "QTabBar",
                                               "QDockWidget",
                                               "QMdiSubWindow",
                                               "CloseButton",
                                               "QShortcut",
                                               "QKeySequenceEdit",
                                               "QWhatsThisAction",
                                               "QAccessibleActionInterface",
                                               "QGnomeTheme",
                                               "QApplication",
                                               "QCommandLineParser"};
        if (!context || !shown.contains(QByteArray(context)))
            return QString();
        return QTranslator::translate(context, sourceText, disambiguation, n);
    }
};

// Texts both programs show, written in English with the command line's: the window reads
// their Chinese from the command line's translation.
class SharedTexts final : public QTranslator
{
public:
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override
    {
        static const QSet<QByteArray> shared = {"CookieImport", "NetscapeCookieFile",
                                                "FirefoxProfiles", "FirefoxCookieStore"};
        if (!context || !shared.contains(QByteArray(context)))
            return QString();
        return QTranslator::translate(context, sourceText, disambiguation, n);
    }
};

} // namespace

// Outside any namespace, as the resource system's initialiser must be.
static void initTranslationResources()
{
    Q_INIT_RESOURCE(translations);
}

Translations::Translations(Program program, const QString &setting, const QStringList &uiLanguages)
    : m_setting(setting.trimmed())
{
    static std::once_flag resources;
    std::call_once(resources, initTranslationResources);

    m_language = choose(m_setting, uiLanguages, &m_settingUnderstood);
    for (const QString &name : uiLanguages) {
        if (languageNamed(name)) {
            m_desktopLanguage = name;
            break;
        }
    }
    if (m_desktopLanguage.isEmpty())
        m_desktopLanguage = uiLanguages.join(QLatin1Char(' '));

    // Qt's own texts are written in English. Installed first, so that the program's own
    // translation, installed after it, is looked up before it.
    if (m_language == Chinese)
        install(std::make_unique<QtShownTexts>(), QStringLiteral("qtbase_zh_CN"),
                QLibraryInfo::location(QLibraryInfo::TranslationsPath));
    if (program == Window && m_language == Chinese)
        install(std::make_unique<SharedTexts>(), programTranslation(CommandLine, Chinese));
    const QString own = programTranslation(program, m_language);
    if (!own.isEmpty())
        install(std::make_unique<QTranslator>(), own);
}

Translations::~Translations()
{
    for (const auto &translator : m_installed)
        QCoreApplication::removeTranslator(translator.get());
}

bool Translations::install(std::unique_ptr<QTranslator> translator, const QString &file,
                           const QString &folder)
{
    if (!translator->load(file, folder) || !QCoreApplication::installTranslator(translator.get())) {
        m_notLoaded.append(folder.isEmpty() ? file : folder + QLatin1Char('/') + file);
        return false;
    }
    m_installed.push_back(std::move(translator));
    return true;
}

QString Translations::programTranslation(Program program, Language language)
{
    if (program == Window && language == English)
        return QStringLiteral(":/translations/pavona-weibo_en.qm");
    if (program == CommandLine && language == Chinese)
        return QStringLiteral(":/translations/pavona-weibo-get_zh_CN.qm");
    return QString();
}

std::optional<Translations::Language> Translations::languageNamed(const QString &name)
{
    switch (QLocale(name.trimmed()).language()) {
    case QLocale::Chinese:
        return Chinese;
    case QLocale::English:
        return English;
    default:
        return std::nullopt;
    }
}

Translations::Language Translations::choose(const QString &setting, const QStringList &uiLanguages,
                                            bool *understood)
{
    const QString named = setting.trimmed();
    const std::optional<Language> fromSetting =
        named.isEmpty() ? std::nullopt : languageNamed(named);
    if (understood)
        *understood = named.isEmpty() || fromSetting.has_value();
    if (fromSetting)
        return *fromSetting;
    // As gettext does: the first language wanted that there is a translation for.
    for (const QString &name : uiLanguages) {
        if (const std::optional<Language> language = languageNamed(name))
            return *language;
    }
    return English;
}

QString Translations::description() const
{
    const QString language =
        m_language == Chinese ? QStringLiteral("Chinese") : QStringLiteral("English");
    QString why;
    if (!m_setting.isEmpty() && m_settingUnderstood)
        why = QStringLiteral("LANGUAGE=%1 in config.ini").arg(m_setting);
    else
        why = QStringLiteral("the desktop's language %1").arg(m_desktopLanguage);
    QString line = QStringLiteral("Texts in %1 (%2).").arg(language, why);
    if (!m_notLoaded.isEmpty())
        line += QStringLiteral(" Not loaded: %1.").arg(m_notLoaded.join(QStringLiteral(", ")));
    return line;
}

QString Translations::settingWarning() const
{
    if (m_settingUnderstood)
        return QString();
    return tr(kUnknownSetting).arg(m_setting);
}

QString Translations::settingWarningForLog() const
{
    if (m_settingUnderstood)
        return QString();
    return QString::fromLatin1(kUnknownSetting).arg(m_setting);
}
