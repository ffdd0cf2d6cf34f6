#include "at_exit.h"

#include "Logger/Logger.h"

namespace base {

namespace {
AtExitManager *g_top_manager = nullptr;
}

AtExitManager::AtExitManager()
{
    if (g_top_manager)
        LOG_ERROR << "Check failed: !g_top_manager. ";
    m_previous = g_top_manager;
    g_top_manager = this;
}

AtExitManager::~AtExitManager()
{
    if (!g_top_manager)
        return;
    {
        QMutexLocker locker(&m_lock);
        while (!m_stack.empty()) {
            const auto [func, param] = m_stack.back();
            m_stack.pop_back();
            if (func)
                func(param);
        }
    }
    g_top_manager = g_top_manager == this ? m_previous : g_top_manager;
}

void AtExitManager::RegisterCallback(AtExitCallbackType func, void *param)
{
    if (!g_top_manager)
        return;
    if (!func)
        LOG_ERROR << "Check failed: func. ";
    QMutexLocker locker(&g_top_manager->m_lock);
    g_top_manager->m_stack.emplace_back(func, param);
}

} // namespace base
