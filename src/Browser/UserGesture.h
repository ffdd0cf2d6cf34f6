#pragma once

#include <QElapsedTimer>
#include <QSet>
#include <QUrl>

// Which of the browser tab's top-frame navigations the user asked for. A click or an
// activating key in the tab allows the one navigation that follows it at once (within
// kReachMs, the time a form's submission or a window opened on a click takes to set out),
// together with the redirects its answers make; that navigation uses the gesture up. Any
// other navigation is the page's own doing: a script that leaves a while after a click, or
// after a click on a link that stayed within the service, leaves by itself.
class UserGesture final
{
public:
    static constexpr int kReachMs = 1000;

    // The user clicked, or pressed a key that follows links, sends forms or goes to the
    // address typed.
    void note();
    // Whether the navigation to url is one the user asked for: the navigation the last gesture
    // allowed (url is where it set out for, or where its answers sent it), or the first
    // navigation after a gesture that is still fresh. Any other navigation ends the allowed
    // one.
    bool allows(const QUrl &url);
    // The answer to a request for from sent the engine on to to.
    void noteRedirect(const QUrl &from, const QUrl &to);
    // The allowed navigation is over: the top frame shows its document, or it was handed to
    // the desktop.
    void endNavigation();

private:
    QElapsedTimer m_noted;
    bool m_pending = false;
    // Where the navigation the last gesture allowed has set out for.
    QSet<QUrl> m_allowed;
};
