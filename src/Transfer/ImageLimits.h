#pragma once

#include <QtGlobal>

#include "Common/Config.h"
#include "Service/TransferWatchdog.h"

// The settings one image is fetched and named under, taken from Config on the main thread when
// the image is handed to its worker: the worker thread reads nothing of Config, and a change
// of the settings in the middle of an image applies from the next one.
struct ImageLimits
{
    // WAIT_TIME: seconds without data before an attempt is given up.
    int waitSeconds = 10;
    // RETRY_TIMES.
    int retryTimes = 6;
    // [Advanced] MIN_SPEED, bytes a second averaged over waitSeconds; 0 for no floor.
    int minSpeed = Config::kDefaultMinSpeed;
    // [Advanced] MAX_ATTEMPT_TIME.
    int maxAttemptSeconds = Config::kDefaultMaxAttemptSeconds;
    // [Advanced] MAX_IMAGE_MB, in bytes: of the image as it is written, decoded.
    qint64 maxImageBytes = Config::kDefaultMaxImageBytes;
    // NAME_PREFIX and NAME_TYPE.
    bool namePrefix = true;
    int nameType = 1;

    // Main thread.
    static ImageLimits fromConfig();

    // The watchdog's limits, one tick a "second".
    TransferWatchdog::Limits watchdogLimits() const;
};
