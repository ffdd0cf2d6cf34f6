#pragma once

#include <QNetworkAccessManager>
#include <QUrl>

#include "Service/HostFence.h"

// The network of every web page of the program, shown or hidden: a request goes out only to
// the service (HostFence), over http or https; anything else is answered here with an error,
// without I/O, and the host logged once a run. The engine follows redirects itself, so every hop
// comes back through here.
class FencedNetwork : public QNetworkAccessManager
{
    Q_OBJECT
    Q_DISABLE_COPY(FencedNetwork)

public:
    explicit FencedNetwork(QObject *parent = nullptr);
    ~FencedNetwork() override;

    // The address schemes a page of the program may reach.
    static bool isWebAddress(const QUrl &url);
    // The hosts a page may reach: MAIN_ROOT, PHOTO_ROOT and ALLOWED_DOMAINS as the settings
    // hold them now.
    static HostFence fence();

    // The page that made request, for the log: its main frame's address without query, fragment
    // or user name (sign-in pages carry tickets there).
    static QString pageOf(const QNetworkRequest &request);

signals:
    // The answer to a request for from sends the engine on to to; said before the engine
    // hears of the answer.
    void redirected(const QUrl &from, const QUrl &to);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override;

    // The local error answer to an address that is no web address.
    QNetworkReply *refuseScheme(Operation op, const QNetworkRequest &request);
    // Null when request may go out; otherwise the local error answer (a web address is assumed).
    QNetworkReply *refuseOutsideFence(Operation op, const QNetworkRequest &request);
    // Leaves redirects to the engine whatever the manager's policy, so that no hop passes by.
    static QNetworkRequest withManualRedirects(QNetworkRequest request);
};
