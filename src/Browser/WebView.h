#pragma once

#include <QWebView>

class QMenu;

// The browser tab's view. Over a link its context menu offers only to open the link, which
// stays in this view; elsewhere it is the engine's standard menu.
class WebView final : public QWebView
{
    Q_OBJECT

public:
    explicit WebView(QWidget *parent = nullptr);

    // The menu for a link under pos (view coordinates), or null when there is no link there.
    // The caller owns the menu.
    QMenu *createLinkMenu(const QPoint &pos);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    Q_DISABLE_COPY(WebView)
};
