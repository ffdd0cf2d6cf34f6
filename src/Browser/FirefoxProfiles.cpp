#include "FirefoxProfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace {

const char *const kFirefoxFolders[] = {
    ".mozilla/firefox",
    "snap/firefox/common/.mozilla/firefox",
    ".var/app/org.mozilla.firefox/.mozilla/firefox",
};

struct Section
{
    QString name;
    QHash<QString, QString> values;
};

// profiles.ini is plain "key=value" lines under "[section]" heads. QSettings would take a comma
// in a profile's name for a list, so the few lines are read here.
QList<Section> sections(const QByteArray &ini)
{
    QList<Section> result;
    for (QByteArray line : ini.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';'))
            continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            result.append(Section{QString::fromUtf8(line.mid(1, line.size() - 2)), {}});
            continue;
        }
        const int equals = line.indexOf('=');
        if (equals <= 0 || result.isEmpty())
            continue;
        result.last().values.insert(QString::fromUtf8(line.left(equals).trimmed()),
                                    QString::fromUtf8(line.mid(equals + 1).trimmed()));
    }
    return result;
}

QString folderOf(const QString &path, bool relative, const QString &iniFolder)
{
    if (path.isEmpty())
        return QString();
    return QDir::cleanPath(
        relative && QDir::isRelativePath(path) ? iniFolder + QLatin1Char('/') + path : path);
}

} // namespace

QString FirefoxProfiles::firefoxFolder(const QString &home)
{
    for (const char *folder : kFirefoxFolders) {
        const QString path = home + QLatin1Char('/') + QLatin1String(folder);
        if (QFileInfo(path + QStringLiteral("/profiles.ini")).isFile())
            return path;
    }
    return QString();
}

QList<FirefoxProfiles::Profile> FirefoxProfiles::parse(const QByteArray &ini,
                                                       const QString &iniFolder)
{
    QList<Profile> profiles;
    QStringList installDefaults;
    int markedDefault = -1;
    for (const Section &section : sections(ini)) {
        if (section.name.startsWith(QLatin1String("Install"))) {
            const QString folder =
                folderOf(section.values.value(QStringLiteral("Default")), true, iniFolder);
            if (!folder.isEmpty())
                installDefaults.append(folder);
            continue;
        }
        if (!section.name.startsWith(QLatin1String("Profile")))
            continue;
        const QString path = section.values.value(QStringLiteral("Path"));
        if (path.isEmpty())
            continue;
        Profile profile;
        profile.name = section.values.value(QStringLiteral("Name"));
        profile.folder = folderOf(path,
                                  section.values.value(QStringLiteral("IsRelative"),
                                                       QStringLiteral("1")) != QLatin1String("0"),
                                  iniFolder);
        if (section.values.value(QStringLiteral("Default")) == QLatin1String("1") &&
            markedDefault < 0)
            markedDefault = profiles.size();
        profiles.append(profile);
    }

    int chosen = -1;
    for (const QString &folder : qAsConst(installDefaults)) {
        for (int i = 0; i < profiles.size() && chosen < 0; ++i) {
            if (profiles.at(i).folder == folder)
                chosen = i;
        }
        if (chosen >= 0)
            break;
    }
    if (chosen < 0)
        chosen = markedDefault;
    if (chosen < 0 && profiles.size() == 1)
        chosen = 0;
    if (chosen >= 0)
        profiles[chosen].isDefault = true;
    return profiles;
}

Outcome<QList<FirefoxProfiles::Profile>> FirefoxProfiles::list(const QString &home)
{
    const QString folder = firefoxFolder(home);
    if (folder.isEmpty()) {
        return Failure::of(Failure::Kind::NotFound,
                           tr("No Firefox profiles: there is no %1.")
                               .arg(QDir::toNativeSeparators(
                                   home + QStringLiteral("/.mozilla/firefox/profiles.ini"))));
    }
    const QString iniPath = folder + QStringLiteral("/profiles.ini");
    QFile file(iniPath);
    if (QFileInfo(iniPath).size() > kMaxIniBytes || !file.open(QIODevice::ReadOnly))
        return Failure::of(
            Failure::Kind::Io,
            tr("Cannot read the Firefox profile list %1.").arg(QDir::toNativeSeparators(iniPath)));
    return parse(file.read(kMaxIniBytes), folder);
}

Outcome<FirefoxProfiles::Profile> FirefoxProfiles::find(const QString &wanted, const QString &home,
                                                        const QString &startedIn)
{
    // A path names its folder, listed or not: a profile copied from another machine counts.
    if (wanted.contains(QLatin1Char('/'))) {
        const QString folder = QDir::cleanPath(QDir(startedIn).absoluteFilePath(wanted));
        if (!QFileInfo(folder).isDir())
            return Failure::of(
                Failure::Kind::NotFound,
                tr("There is no Firefox profile folder %1.").arg(QDir::toNativeSeparators(folder)));
        return Profile{QFileInfo(folder).fileName(), folder, false};
    }

    const Outcome<QList<Profile>> profiles = list(home);
    if (!profiles)
        return profiles.failure();
    QStringList names;
    for (const Profile &profile : profiles.value()) {
        names.append(profile.name);
        const bool matches = wanted.isEmpty() ? profile.isDefault
                                              : profile.name == wanted ||
                                                    QFileInfo(profile.folder).fileName() == wanted;
        if (matches)
            return profile;
    }
    const QString listed = names.isEmpty() ? tr("none") : names.join(QStringLiteral(", "));
    if (wanted.isEmpty())
        return Failure::of(Failure::Kind::NotFound,
                           tr("Firefox names no default profile; name one as firefox:PROFILE "
                              "(profiles: %1).")
                               .arg(listed));
    return Failure::of(Failure::Kind::NotFound,
                       tr("There is no Firefox profile %1 (profiles: %2).").arg(wanted, listed));
}
