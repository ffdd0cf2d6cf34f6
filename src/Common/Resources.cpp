#include "Resources.h"

#include <QtGlobal>

#include <mutex>

static void initResourcesOnce()
{
    Q_INIT_RESOURCE(pavona);
    Q_INIT_RESOURCE(jquery);
}

void initPavonaResources()
{
    static std::once_flag once;
    std::call_once(once, initResourcesOnce);
}
