#pragma once

#include <QCoreApplication>
#include <QList>
#include <QString>

#include "Common/Outcome.h"

// The Firefox profiles of the user, as profiles.ini lists them: Debian's and Mozilla's builds
// keep it in ~/.mozilla/firefox/, the snap and the flatpak in their own folders under the
// home. The default profile is the one the newest installation starts with (its [Install…]
// section's Default=), else the one marked Default=1, else the only one.
class FirefoxProfiles final
{
    Q_DECLARE_TR_FUNCTIONS(FirefoxProfiles)

public:
    struct Profile
    {
        QString name;
        // Absolute.
        QString folder;
        bool isDefault = false;
    };

    // profiles.ini is a few lines; a larger one is no profile list.
    static constexpr qint64 kMaxIniBytes = 1024 * 1024;

    // The folder holding profiles.ini under home; empty when there is none.
    static QString firefoxFolder(const QString &home);

    // Every profile listed, the default one marked; fails when there is no profiles.ini or it
    // cannot be read.
    static Outcome<QList<Profile>> list(const QString &home);

    // The profile wanted: empty for the default one, else a profile's name, the name of its
    // folder, or the path of a profile folder (relative to startedIn), which need not be listed
    // anywhere.
    static Outcome<Profile> find(const QString &wanted, const QString &home,
                                 const QString &startedIn);

    // The profiles of one profiles.ini, its folder given for the relative paths.
    static QList<Profile> parse(const QByteArray &ini, const QString &iniFolder);
};
