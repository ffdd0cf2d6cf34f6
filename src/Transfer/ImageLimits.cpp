#include "ImageLimits.h"

ImageLimits ImageLimits::of(const RunTarget &target)
{
    ImageLimits limits;
    limits.waitSeconds = target.limits.waitSeconds;
    limits.retryTimes = target.limits.retryTimes;
    limits.minSpeed = target.limits.minSpeed;
    limits.maxAttemptSeconds = target.limits.maxAttemptSeconds;
    limits.maxImageBytes = target.limits.maxImageBytes;
    limits.namePrefix = target.naming.numberPrefix;
    limits.nameType = target.naming.nameType;
    return limits;
}

TransferWatchdog::Limits ImageLimits::watchdogLimits() const
{
    TransferWatchdog::Limits limits;
    limits.stallTicks = waitSeconds;
    limits.minBytesPerTick = minSpeed;
    limits.maxTicks = maxAttemptSeconds;
    return limits;
}
