#include "ImageLimits.h"

ImageLimits ImageLimits::fromConfig()
{
    const Config *config = Config::instance();
    ImageLimits limits;
    limits.waitSeconds = config->waitTime();
    limits.retryTimes = config->retryTimes();
    limits.minSpeed = config->minSpeed();
    limits.maxAttemptSeconds = config->maxAttemptSeconds();
    limits.maxImageBytes = config->maxImageBytes();
    limits.namePrefix = config->namePrefix();
    limits.nameType = config->nameType();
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
