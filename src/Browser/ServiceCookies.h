#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QNetworkCookie>
#include <QString>
#include <QStringList>

#include "Service/HostFence.h"

// Which cookies of a file the user hands over (a cookies.txt, a browser's store) the program
// takes: those of the service's hosts, unexpired, of a form the cookie file can keep. The files
// come from outside and are read as a stranger's: a cookie for another site is never taken, and
// a name, value, host or path that could change what the cookie file says when read back is
// dropped. Counts what it leaves out; never keeps a value of what it drops.
class ServiceCookies final
{
public:
    // One cookie as a file states it, before anything about it is trusted.
    struct Candidate
    {
        QByteArray name;
        QByteArray value;
        // As the file writes it; a leading dot is dropped, includeSubdomains says the rest.
        QString host;
        bool includeSubdomains = false;
        QByteArray path;
        bool secure = false;
        bool httpOnly = false;
        // Seconds since 1970 (UTC); 0: a session cookie, ending with the browser.
        qint64 expires = 0;
    };

    enum Verdict { Taken, Foreign, Expired, Malformed, TooMany };

    // More cookies than a sign-in takes: the rest is counted, not kept.
    static constexpr int kMaxTaken = 1000;
    // What a browser keeps of one cookie's name and value together.
    static constexpr int kMaxNameAndValueBytes = 4096;

    explicit ServiceCookies(HostFence fence, QDateTime now = QDateTime::currentDateTimeUtc());
    // The hosts of MAIN_ROOT, PHOTO_ROOT and ALLOWED_DOMAINS as the settings hold them now.
    static ServiceCookies fromSettings();

    Verdict offer(const Candidate &candidate);

    const QList<QNetworkCookie> &taken() const { return m_taken; }
    int offered() const { return m_offered; }
    int foreign() const { return m_foreign; }
    int expired() const { return m_expired; }
    int malformed() const { return m_malformed; }
    int tooMany() const { return m_tooMany; }
    // The hosts of the cookies taken, sorted, each once.
    QStringList hosts() const;

private:
    static bool wellFormed(const Candidate &candidate);

    HostFence m_fence;
    QDateTime m_now;
    QList<QNetworkCookie> m_taken;
    int m_offered = 0;
    int m_foreign = 0;
    int m_expired = 0;
    int m_malformed = 0;
    int m_tooMany = 0;
};
