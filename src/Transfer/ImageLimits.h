#pragma once

#include <QtGlobal>

#include "Common/RunTarget.h"
#include "Service/TransferWatchdog.h"

// The settings one image is fetched and named under, taken from the run's target on the main
// thread and handed to the worker with the image: the worker thread reads nothing else.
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

    // The naming and limits of the run's target.
    static ImageLimits of(const RunTarget &target);

    // The watchdog's limits, one tick a "second".
    TransferWatchdog::Limits watchdogLimits() const;
};
