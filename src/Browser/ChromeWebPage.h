#pragma once

#include <QWebPage>

// A web page that introduces itself as a common desktop browser, so that the service serves
// the browser tab and every hidden page the pages that browser gets.
class ChromeWebPage final : public QWebPage
{
    Q_OBJECT

public:
    explicit ChromeWebPage(QObject *parent = nullptr);

    static QString userAgent();

protected:
    QString userAgentForUrl(const QUrl &url) const override;

private:
    Q_DISABLE_COPY(ChromeWebPage)
};
