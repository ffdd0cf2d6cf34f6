#include "RunTarget.h"

RunTarget RunTarget::fromSettings(const Config &config, const QString &userId, const QString &nicky)
{
    RunTarget target;
    target.userId = userId;
    target.nicky = nicky;
    target.saveDir = config.saveDir();
    if (config.isSaveDirMissing())
        target.missingSaveDir = config.configuredSaveDir();
    target.naming.numberPrefix = config.namePrefix();
    target.naming.nameType = config.nameType();
    target.limits.waitSeconds = config.waitTime();
    target.limits.retryTimes = config.retryTimes();
    target.limits.minSpeed = config.minSpeed();
    target.limits.maxAttemptSeconds = config.maxAttemptSeconds();
    target.limits.maxImageBytes = config.maxImageBytes();
    target.fullWalk = config.fullWalk();
    return target;
}
