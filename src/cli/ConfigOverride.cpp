#include "ConfigOverride.h"

#include <QDir>
#include <QFileInfo>

#include "Common/Config.h"
#include "GetCommandLine.h"

ConfigOverride::ConfigOverride()
{
    const Config *config = Config::instance();
    // The folder the settings name, also when it is missing: never the one used meanwhile.
    m_saveDir = config->configuredSaveDir();
    m_namePrefix = config->namePrefix();
    m_nameType = config->nameType();
    m_userLimit = config->userLimit();
    m_waitTime = config->waitTime();
    m_retryTimes = config->retryTimes();
}

ConfigOverride::~ConfigOverride()
{
    Config *config = Config::instance();
    config->setSaveDir(m_saveDir);
    config->setNamePrefix(m_namePrefix);
    config->setNameType(m_nameType);
    config->setUserLimit(m_userLimit);
    config->setWaitTime(m_waitTime);
    config->setRetryTimes(m_retryTimes);
}

Outcome<void> ConfigOverride::apply(const GetOptions &options)
{
    Config *config = Config::instance();
    // Without --save-dir the folder of config.ini holds, as the user saved it.
    if (!options.saveDir.isEmpty()) {
        const QString dir = QDir(options.saveDir).absolutePath();
        if (!QFileInfo(dir).isDir() && !QDir().mkpath(dir))
            return Failure::of(Failure::Kind::Io, tr("Cannot create the save folder %1").arg(dir));
        config->setSaveDir(dir);
    }
    if (!options.photoRoot.isEmpty())
        config->setPhotoRoot(options.photoRoot);
    if (options.nameType)
        config->setNameType(*options.nameType);
    if (options.namePrefix)
        config->setNamePrefix(*options.namePrefix);
    if (options.waitTime)
        config->setWaitTime(*options.waitTime);
    if (options.retryTimes)
        config->setRetryTimes(*options.retryTimes);
    // Not a persistent setting: config.ini never gets it.
    if (options.maxImageMb)
        config->setMaxImageBytes(qint64(*options.maxImageMb) * 1024 * 1024);
    if (options.fullWalk)
        config->setFullWalk(true);
    if (options.maxRate)
        config->setMaxRate(*options.maxRate);
    return Outcome<void>::success();
}
