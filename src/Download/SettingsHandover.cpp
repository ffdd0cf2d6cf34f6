#include "SettingsHandover.h"

#include "Browser/FencedNetwork.h"
#include "Common/ByteRate.h"
#include "Common/Config.h"
#include "Database/ImageDB.h"
#include "Logger/Logger.h"
#include "Service/ProxyRoute.h"
#include "Service/RateBudget.h"
#include "Service/SlowDown.h"
#include "Service/SocketFence.h"

void SettingsHandover::apply(Config &config, const ProxyRoute &route)
{
    ProxyRoute::setCurrent(route);
    SocketFence::install(FencedNetwork::fence());
    ImageDB::setSettings({*config.textCipher(), config.maxUnwrittenSeconds() * 1000});
    SlowDown::instance()->setPauseLimitMs(qint64(config.maxPauseSeconds()) * 1000);
    LOG_INFO.noquote() << "Connections:" << route.description();
    RateBudget::shared()->setRate(config.maxRate());
    if (RateBudget::shared()->isLimited())
        LOG_INFO.noquote() << "All transfers together at most"
                           << ByteRate::describe(config.maxRate());
}
