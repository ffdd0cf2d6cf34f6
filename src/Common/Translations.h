#pragma once

#include <QCoreApplication>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QTranslator;

// Chooses the language of one program's texts and installs the translations for it: the
// program's own (the window's texts are written in Chinese, the command line's in English) and
// Qt's own texts of standard buttons, dialogs and the --help layout. Made right after the
// application object and before any widget or command-line parser; the translations are
// removed when it goes, so it must go before the application object does.
class Translations final
{
    Q_DECLARE_TR_FUNCTIONS(Translations)

public:
    enum Program { Window, CommandLine };
    enum Language { Chinese, English };

    // setting: [Advanced] LANGUAGE, empty to follow the desktop; uiLanguages: the desktop's
    // languages, most wanted first.
    Translations(Program program, const QString &setting,
                 const QStringList &uiLanguages = QLocale::system().uiLanguages());
    ~Translations();

    Language language() const { return m_language; }
    // False when the setting names a language the programs do not have; the desktop's
    // language is used then.
    bool settingUnderstood() const { return m_settingUnderstood; }
    // What was chosen and why, and what could not be loaded; English, for the log.
    QString description() const;
    // The setting that was not understood, for the user, in the language chosen; empty when
    // it was understood.
    QString settingWarning() const;
    // The same in English, for the log.
    QString settingWarningForLog() const;

    // The language a locale name ("zh_CN", "zh-Hant-TW", "en_US.UTF-8") stands for, if the
    // programs have it.
    static std::optional<Language> languageNamed(const QString &name);
    // The setting's language when it names one, else the first of uiLanguages the programs
    // have, else English. understood: whether a non-empty setting named a language.
    static Language choose(const QString &setting, const QStringList &uiLanguages,
                           bool *understood = nullptr);

    // The compiled-in translation of a program's own texts into language; empty when its
    // texts are written in that language.
    static QString programTranslation(Program program, Language language);

private:
    Q_DISABLE_COPY(Translations)

    bool install(std::unique_ptr<QTranslator> translator, const QString &file,
                 const QString &folder = QString());

    Language m_language = English;
    QString m_setting;
    QString m_desktopLanguage;
    bool m_settingUnderstood = true;
    QStringList m_notLoaded;
    std::vector<std::unique_ptr<QTranslator>> m_installed;
};
