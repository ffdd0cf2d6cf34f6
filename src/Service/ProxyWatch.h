#pragma once

#include <QCoreApplication>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

// Tells when the proxy a request went through is the reason it failed: refused, not found,
// closed, no answer, a sign-in asked for, or a proxy address that cannot be used. Qt reports a
// refused HTTP proxy as a refused connection like any other; with a proxy on the route the one
// connection a request makes is the one to the proxy, so the error is the proxy's. Every
// request of ServiceRequest is watched; failed() comes on the thread of the application object.
class ProxyWatch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ProxyWatch)

public:
    enum Kind { Refused, NotFound, Closed, NoAnswer, SignInAsked, Unusable, Other };

    struct Failure
    {
        Kind kind = Other;
        // The proxy as the user may be shown it, and where it was given ("PROXY", "--proxy",
        // "http_proxy" ...).
        QString proxy;
        QString source;
        // Qt's own text of the error.
        QString detail;
    };

    static ProxyWatch *instance();

    ProxyWatch();
    ~ProxyWatch() override;

    // The failure of a request to url with this error, when the proxy on the current route
    // was the reason.
    static std::optional<Failure> failureOf(const QUrl &url, QNetworkReply::NetworkError error,
                                            const QString &detail);
    static std::optional<Failure> failureOf(const QNetworkReply *reply);
    // One line for the command line: "the proxy http://h:p (PROXY) refused the connection".
    static QString describe(const Failure &failure);

    // Watches reply: a failure the proxy caused is signalled. Any thread.
    void watch(QNetworkReply *reply);

signals:
    void failed(const ProxyWatch::Failure &failure);
};

Q_DECLARE_METATYPE(ProxyWatch::Failure)
