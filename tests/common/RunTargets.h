#pragma once

#include <QString>

#include "Common/Config.h"
#include "Common/RunTarget.h"

// Targets of runs as the window makes them, from the settings of the test's process.
namespace testing {

// For userId (and nicky, when the list has given it).
inline RunTarget targetFor(const QString &userId, const QString &nicky = QString())
{
    return RunTarget::fromSettings(*Config::instance(), userId, nicky);
}

// The naming and limits of the settings, for images of no user in particular.
inline RunTarget settingsTarget()
{
    return targetFor(QString());
}

// For the window's current user, as the window starts a download.
inline RunTarget currentTarget()
{
    const Config *config = Config::instance();
    return targetFor(config->userId(), config->nicky());
}

} // namespace testing
