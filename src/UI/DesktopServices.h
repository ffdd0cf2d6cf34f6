#pragma once

#include <QUrl>

// Hands folders, web pages and mail links to the desktop's default handlers.
// Everything the window opens goes through here, so tests can put a recording
// stand-in in its place instead of starting a file manager or a browser.
class DesktopServices
{
public:
    DesktopServices() = default;
    virtual ~DesktopServices();

    virtual bool openUrl(const QUrl &url);

    static bool open(const QUrl &url) { return instance()->openUrl(url); }
    static DesktopServices *instance();
    // Not owned; nullptr brings back the desktop's own handlers.
    static void setInstance(DesktopServices *services);

private:
    Q_DISABLE_COPY(DesktopServices)
};
