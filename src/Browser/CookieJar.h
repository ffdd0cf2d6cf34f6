#pragma once

#include <QList>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QStringList>

#include "Common/Outcome.h"

class AutoSaver;
class QDataStream;

// The program's one cookie jar. It keeps the sign-in of the browser tab across runs in
// "cookies.ini" and serves every network manager of the program, with or without a window.
// The file is read on first use, so creating a jar costs nothing.
class CookieJar final : public QNetworkCookieJar
{
    Q_OBJECT
    Q_PROPERTY(AcceptPolicy acceptPolicy READ acceptPolicy WRITE setAcceptPolicy)
    Q_PROPERTY(KeepPolicy keepPolicy READ keepPolicy WRITE setKeepPolicy)
    Q_PROPERTY(QStringList blockedCookies READ blockedCookies WRITE setBlockedCookies)
    Q_PROPERTY(QStringList allowedCookies READ allowedCookies WRITE setAllowedCookies)
    Q_PROPERTY(QStringList allowForSessionCookies READ allowForSessionCookies WRITE
                   setAllowForSessionCookies)

public:
    enum AcceptPolicy { AcceptAlways, AcceptNever, AcceptOnlyFromSitesNavigatedTo };
    Q_ENUM(AcceptPolicy)

    enum KeepPolicy { KeepUntilExpire, KeepUntilExit, KeepUntilTimeLimit };
    Q_ENUM(KeepPolicy)

    // Cookies sent to one site are trimmed to stay below this many bytes.
    static constexpr int kMaxCookieBytes = 4096;
    // Under KeepUntilTimeLimit no cookie is kept longer than this.
    static constexpr int kTimeLimitDays = 90;

    // The jar on the program's own cookie file.
    explicit CookieJar(QObject *parent = nullptr);
    // A jar on another file, for tools and tests; saves wait saveIntervalMs (0: the 30 s).
    CookieJar(const QString &cookieFile, QObject *parent, int saveIntervalMs = 0);
    ~CookieJar() override;

    // A jar that does not save keeps every change in memory for this run only: no timed save,
    // none when it goes. A second process on the same file uses it, so that its older copy
    // of the list never replaces a sign-in the window has saved meanwhile. Saving is on by
    // default; turning it off drops a save still pending.
    void setSaveEnabled(bool enabled);
    bool isSaveEnabled() const { return m_saveEnabled; }

    // The data folder + "/pavona-weibo/cookies.ini".
    static QString defaultCookieFile();
    QString cookieFile() const { return m_cookieFile; }

    QList<QNetworkCookie> cookiesForUrl(const QUrl &url) const override;
    bool setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url) override;

    AcceptPolicy acceptPolicy() const;
    void setAcceptPolicy(AcceptPolicy policy);
    KeepPolicy keepPolicy() const;
    void setKeepPolicy(KeepPolicy policy);
    QStringList blockedCookies() const;
    void setBlockedCookies(const QStringList &hosts);
    QStringList allowedCookies() const;
    void setAllowedCookies(const QStringList &hosts);
    QStringList allowForSessionCookies() const;
    void setAllowForSessionCookies(const QStringList &hosts);

    // Every cookie the jar holds, after reading the file if that has not happened yet.
    QList<QNetworkCookie> storedCookies() const;
    // Every cookie jar holds now, for the image engine; none for a jar that cannot list them.
    static QList<QNetworkCookie> cookiesOf(QNetworkCookieJar *jar);

    // Takes cookies the user brought from a browser of theirs, as they stand, each replacing the
    // jar's cookie of the same name, domain and path (which of them to bring is CookieImport's
    // choice). A jar that saves writes its file at once; when that fails it holds what it held
    // before.
    Outcome<void> adopt(const QList<QNetworkCookie> &cookies);

signals:
    void cookiesChanged();

public slots:
    void clear();
    void loadSettings();

private slots:
    // False when the file could not be written, so that the auto-saver tries again.
    bool save();

private:
    Q_DISABLE_COPY(CookieJar)

    void load();
    void ensureLoaded() const;
    bool keepBadFileAside();
    // Whether the cookie file at path holds a stored value other than the cookie list.
    static bool holdsStoredValues(const QString &path);
    void purgeOldCookies();
    bool acceptsHost(const QString &host) const;
    bool storeCookie(const QNetworkCookie &cookie, const QUrl &url);
    void applyTimeLimit(const QList<QNetworkCookie> &sent, const QUrl &url);
    void changed();
    void scheduleSave();
    void savePolicies();

    QString m_cookieFile;
    bool m_loaded = false;
    // Set when the file on disk could not be read; it is moved aside, not overwritten.
    bool m_badFile = false;
    bool m_saveEnabled = true;
    AutoSaver *m_saveTimer = nullptr;
    AcceptPolicy m_acceptPolicy = AcceptOnlyFromSitesNavigatedTo;
    KeepPolicy m_keepPolicy = KeepUntilExpire;
    QStringList m_blockedCookies;
    QStringList m_allowedCookies;
    QStringList m_allowForSessionCookies;
};

// The stream form of the stored list: a format version, the count and each cookie's whole
// Set-Cookie text as a byte array.
QDataStream &operator<<(QDataStream &stream, const QList<QNetworkCookie> &cookies);
QDataStream &operator>>(QDataStream &stream, QList<QNetworkCookie> &cookies);
