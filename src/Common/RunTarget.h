#pragma once

#include <QString>
#include <QtGlobal>

#include "Common/Config.h"

// What one user's run is about: whose albums, the folder they go under, how their files are
// named and the bounds of their downloads. The window or the command line makes one for each
// user of a run, from the settings as they stand then, and hands it to the controls; nothing
// below them reads the settings, so that two runs can go side by side with targets of their own.
struct RunTarget
{
    // NAME_PREFIX and NAME_TYPE.
    struct Naming
    {
        bool numberPrefix = true;
        int nameType = 1;
    };

    // The bounds of one image download.
    struct Limits
    {
        // WAIT_TIME: seconds without data before an attempt is given up.
        int waitSeconds = 10;
        // RETRY_TIMES.
        int retryTimes = 6;
        // [Advanced] MIN_SPEED, bytes a second averaged over waitSeconds; 0 for no floor.
        int minSpeed = Config::kDefaultMinSpeed;
        // [Advanced] MAX_ATTEMPT_TIME.
        int maxAttemptSeconds = Config::kDefaultMaxAttemptSeconds;
        // [Advanced] MAX_IMAGE_MB, in bytes.
        qint64 maxImageBytes = Config::kDefaultMaxImageBytes;
    };

    QString userId;
    // As the album list gave it last (or as recorded, before the list has been read).
    QString nicky;
    // The folder the user's folder goes under; ends with a separator.
    QString saveDir;
    // The save folder the settings name when it is not there (a drive not mounted): saveDir
    // stands in for it, and nothing is made in that for a user before the user has chosen.
    // Empty when it is there.
    QString missingSaveDir;
    Naming naming;
    Limits limits;
    // Every album is read page by page, also one that holds nothing new ([Advanced] FULL_WALK).
    bool fullWalk = false;

    // The settings of config as they stand now, for this user.
    static RunTarget fromSettings(const Config &config, const QString &userId,
                                  const QString &nicky = QString());
};
