#include "UserGesture.h"

namespace {

// Fragments never reach the network, and a redirect's target may carry one.
QUrl withoutFragment(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveFragment);
}

} // namespace

void UserGesture::note()
{
    m_pending = true;
    m_noted.start();
}

bool UserGesture::allows(const QUrl &url)
{
    const QUrl address = withoutFragment(url);
    if (m_allowed.contains(address))
        return true;
    const bool fresh = m_pending && m_noted.isValid() && m_noted.elapsed() <= kReachMs;
    m_pending = false;
    m_allowed.clear();
    if (!fresh)
        return false;
    m_allowed.insert(address);
    return true;
}

void UserGesture::noteRedirect(const QUrl &from, const QUrl &to)
{
    if (m_allowed.contains(withoutFragment(from)))
        m_allowed.insert(withoutFragment(from.resolved(to)));
}

void UserGesture::endNavigation()
{
    m_allowed.clear();
}
