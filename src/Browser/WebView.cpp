#include "WebView.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QWebFrame>
#include <QWebHitTestResult>

#include <memory>

WebView::WebView(QWidget *parent)
    : QWebView(parent)
{}

QMenu *WebView::createLinkMenu(const QPoint &pos)
{
    const QWebHitTestResult hit = page()->mainFrame()->hitTestContent(pos);
    if (hit.linkUrl().isEmpty())
        return nullptr;
    // The page's open-link action acts on the element under the last position it was told.
    page()->updatePositionDependentActions(pos);
    auto *menu = new QMenu(this);
    menu->addAction(pageAction(QWebPage::OpenLink));
    return menu;
}

void WebView::contextMenuEvent(QContextMenuEvent *event)
{
    const std::unique_ptr<QMenu> menu(createLinkMenu(event->pos()));
    if (!menu) {
        QWebView::contextMenuEvent(event);
        return;
    }
    menu->exec(event->globalPos());
    event->accept();
}
