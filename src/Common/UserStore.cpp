#include "UserStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "Config.h"
#include "Logger/Logger.h"
#include "SettingsFile.h"

namespace {

// Far more than the few keys the program keeps there.
constexpr qint64 kMaxStoreBytes = 1024 * 1024;

// Why the store at path must not be read, or empty.
QString problemOf(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QString();
    // Opening a FIFO to read it would wait for ever.
    if (!info.isFile())
        return QStringLiteral("it is not a regular file");
    if (info.size() > kMaxStoreBytes)
        return QStringLiteral("it is larger than a settings file can be");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString(); // QSettings will not read it either
    if (!SettingsFile(file.read(kMaxStoreBytes)).storedValueLines().isEmpty())
        return QStringLiteral("it holds stored data, which no setting of this program is");
    return QString();
}

} // namespace

QString UserStore::path()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QLatin1Char('/') + QLatin1String(kOrganization) + QLatin1Char('/') +
           QLatin1String(kApplication) + QStringLiteral(".conf");
}

std::unique_ptr<QSettings> UserStore::open()
{
    const QString store = path();
    const QString problem = problemOf(store);
    if (!problem.isEmpty()) {
        const QString aside = Config::keepAside(store);
        LOG_ERROR.noquote()
            << "The settings store" << QDir::toNativeSeparators(store)
            << "cannot be read:" << problem << "-"
            << (aside.isEmpty()
                    ? QStringLiteral("it cannot be moved aside either; its "
                                     "settings are not used")
                    : QStringLiteral("it was kept as %1").arg(QDir::toNativeSeparators(aside)));
        if (aside.isEmpty())
            return nullptr;
    }
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QLatin1String(kOrganization), QLatin1String(kApplication));
}
