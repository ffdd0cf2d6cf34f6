#include "DesktopServices.h"

#include <QDesktopServices>

#include "Logger/Logger.h"

namespace {

DesktopServices *g_replacement = nullptr;

} // namespace

DesktopServices::~DesktopServices() = default;

bool DesktopServices::openUrl(const QUrl &url)
{
    if (QDesktopServices::openUrl(url))
        return true;
    LOG_ERROR << "The desktop could not open" << url.toString();
    return false;
}

DesktopServices *DesktopServices::instance()
{
    static DesktopServices desktop;
    return g_replacement ? g_replacement : &desktop;
}

void DesktopServices::setInstance(DesktopServices *services)
{
    g_replacement = services;
}
