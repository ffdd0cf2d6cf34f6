#pragma once

#include <QCoreApplication>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "Common/TextCipher.h"

// The process-wide settings: six persistent keys in config.ini (GBK), the
// optional [Advanced] site and tool settings, and the state of the current run.
class Config final
{
    Q_DECLARE_TR_FUNCTIONS(Config)

public:
    static Config *instance();

    Config();
    ~Config();

    void load();
    // Writes the persistent settings this process changed since it read them (or last saved
    // them), on top of what config.ini holds now: another program's changes to the other keys
    // stay, and so does every other line of the file. A new config.ini gets all six. Does
    // nothing when an unreadable config.ini could not be kept aside, so that the file stays as
    // the user left it.
    void save();

    // What was wrong with config.ini at start-up, as facts, for each program to say in its own
    // language.
    struct FileProblem
    {
        enum Kind {
            None,
            NotRegularFile,
            TooLarge,
            CannotOpen,
            BinaryData,
            // Values this program never writes, which QSettings would read as stored data of
            // some kind (and whose counts it would trust).
            StoredValues,
            // Text with lines that are no settings: what can be read is used, and those lines
            // stay in the file as they are.
            UnreadableLines,
        };
        Kind kind = None;
        QString path;
        // Where an unreadable file was moved; empty when it could not be moved (the defaults are
        // used and the file is left alone). Unused for UnreadableLines.
        QString keptAs;
        QString detail;   // CannotOpen: the system's reason
        QList<int> lines; // UnreadableLines, StoredValues: their numbers, from 1
    };
    FileProblem startupProblem() const { return m_problem; }
    // The same in one English line (for the log and pavona-weibo-get); empty when all was well.
    QString startupWarning() const;

    // Persistent settings; the setters apply the same bounds as load().
    // The folder images go to in this run: the configured one, or while that does not exist
    // (a drive that is not mounted) the default save folder.
    QString saveDir() const { return m_saveDir; }
    // The folder the settings name, whether it exists or not; what save() writes. A missing
    // one is never replaced in the settings by the folder used meanwhile.
    QString configuredSaveDir() const { return m_configuredSaveDir; }
    bool isSaveDirMissing() const { return m_saveDir != m_configuredSaveDir; }
    void setSaveDir(const QString &dir);
    bool namePrefix() const { return m_namePrefix; }
    void setNamePrefix(bool prefix) { m_namePrefix = prefix; }
    int nameType() const { return m_nameType; }
    void setNameType(int type);
    int userLimit() const { return m_userLimit; }
    void setUserLimit(int limit);
    int waitTime() const { return m_waitTime; }
    void setWaitTime(int seconds);
    int retryTimes() const { return m_retryTimes; }
    void setRetryTimes(int times);

    // State of this run.
    QString nicky() const { return m_nicky; }
    void setNicky(const QString &nicky) { m_nicky = nicky; }
    QString userId() const { return m_userId; }
    void setUserId(const QString &id) { m_userId = id; }
    QString jquery() const { return m_jquery; }
    void setJquery(const QString &script) { m_jquery = script; }
    int isLogin() const { return m_isLogin; }
    void setLogin(int login) { m_isLogin = login; }
    TextCipher *textCipher() { return &m_cipher; }

    // Site roots (scheme, host and a trailing "/") and tools, from [Advanced].
    QString mainRoot() const { return m_mainRoot; }
    void setMainRoot(const QString &root);
    QString photoRoot() const { return m_photoRoot; }
    void setPhotoRoot(const QString &root);
    QString makerRoot() const { return m_makerRoot; }
    void setMakerRoot(const QString &root);
    quint64 cipherKey() const { return m_cipher.key(); }
    QString textEditor() const { return m_textEditor; }
    void setTextEditor(const QString &program) { m_textEditor = program; }
    // Lowest level the log file keeps; Error unless [Advanced] says otherwise.
    int logThreshold() const { return m_logThreshold; }
    // The maker's feedback address, for the window's mail link.
    QString feedbackAddress() const { return m_feedbackAddress; }

    // Bounds on one image download, from [Advanced]: an image larger than
    // maxImageBytes() fails; an attempt whose average rate stays below minSpeed()
    // bytes a second for waitTime() seconds fails (0 turns the floor off); no
    // attempt lasts longer than maxAttemptSeconds().
    qint64 maxImageBytes() const { return m_maxImageBytes; }
    void setMaxImageBytes(qint64 bytes);
    int minSpeed() const { return m_minSpeed; }
    void setMinSpeed(int bytesPerSecond);
    int maxAttemptSeconds() const { return m_maxAttemptSeconds; }
    void setMaxAttemptSeconds(int seconds);
    // The most all transfers of a run may take together, in bytes a second ([Advanced]
    // MAX_RATE, as curl's --limit-rate writes it); 0 for no limit.
    qint64 maxRate() const { return m_maxRate; }
    void setMaxRate(qint64 bytesPerSecond) { m_maxRate = qMax<qint64>(bytesPerSecond, 0); }
    // What was wrong with MAX_RATE, in one English line; empty when it was fine or missing.
    QString maxRateWarning() const { return m_maxRateWarning; }
    // Walk every album page by page, also albums that hold nothing new by what the album
    // list states and the database holds ([Advanced] FULL_WALK).
    bool fullWalk() const { return m_fullWalk; }
    void setFullWalk(bool full) { m_fullWalk = full; }
    // How long the service's requests to slow down may hold one album (or the album list) in
    // all before it is given up, from [Advanced].
    int maxPauseSeconds() const { return m_maxPauseSeconds; }
    void setMaxPauseSeconds(int seconds);
    // How long the records of a run may go unwritten (the database's disk is full) before the
    // run is stopped, from [Advanced].
    int maxUnwrittenSeconds() const { return m_maxUnwrittenSeconds; }
    void setMaxUnwrittenSeconds(int seconds);
    // The language of the programs' texts ([Advanced] LANGUAGE, as "zh_CN" or "en"); empty
    // follows the desktop's locale.
    QString language() const { return m_language; }
    // The same key read from config.ini without loading the settings, for a program that
    // chooses its language before anything may touch the working folder (the command line is
    // parsed first); empty when the file is missing or cannot be read.
    static QString storedLanguage();
    // The service's own domains, from [Advanced] ALLOWED_DOMAINS (comma-separated): besides the
    // hosts of the roots, the only hosts the web pages may reach (see HostFence). Entries as
    // written, trimmed; the default when the key names none.
    QStringList allowedDomains() const { return m_allowedDomains; }
    void setAllowedDomains(const QString &list);
    // The proxy for everything the programs fetch ([Advanced] PROXY: "http://host:port" or
    // "socks5://host:port"), as written; empty: the system's (see ProxyRoute).
    QString proxy() const { return m_proxy; }
    void setProxy(const QString &proxy) { m_proxy = proxy.trimmed(); }

    static QString configPath();
    static QString databasePath();
    static QString logDir();
    static QString cacheDir();
    // The program's folder in the platform's data location: the cookie file, and the working
    // folder of a program started from the home folder (see WorkingFolder).
    static QString dataDir();
    static QString defaultSaveDir();
    static QString titleText();

    // Moves a file that cannot be read out of the way, keeping it: to path + ".bad", or when
    // that is taken to path + ".bad-yyyyMMdd-hhmmss" (with "-2", "-3"... as needed); never
    // over another file. With copy, a copy of a regular file goes there instead. The new
    // path, or empty when nothing could be kept.
    static QString keepAside(const QString &path, bool copy = false);

    static QString defaultMainRoot();
    static QString defaultPhotoRoot();
    static QString defaultMakerRoot();
    static quint64 defaultCipherKey();
    static QString defaultTextEditor();
    static QString defaultFeedbackAddress();
    static QString defaultAllowedDomains();
    static constexpr int kDefaultLogThreshold = 4;
    static constexpr qint64 kDefaultMaxImageBytes = qint64(512) * 1024 * 1024;
    static constexpr int kDefaultMinSpeed = 1024;
    static constexpr int kDefaultMaxAttemptSeconds = 1800;
    static constexpr int kDefaultMaxPauseSeconds = 600;
    static constexpr int kDefaultMaxUnwrittenSeconds = 10;

private:
    Q_DISABLE_COPY(Config)

    // The persistent settings as config.ini held them when they were read or last written.
    struct Stored
    {
        QString saveDir;
        bool namePrefix = true;
        int nameType = 1;
        int userLimit = 10;
        int waitTime = 10;
        int retryTimes = 6;
        bool operator==(const Stored &other) const;
    };
    Stored stored() const;

    void setDefaults();
    // False when config.ini must not be opened at all.
    bool checkReadable();
    // The file with the keys set; false when it is no file to edit (it became a FIFO, a folder,
    // something huge) or cannot be written.
    bool writeKeys(const QList<QPair<QString, QVariant>> &values);

    QString m_saveDir;
    QString m_configuredSaveDir;
    bool m_namePrefix = true;
    int m_nameType = 1;
    QString m_nicky;
    QString m_userId;
    QString m_jquery;
    int m_userLimit = 10;
    int m_waitTime = 10;
    int m_retryTimes = 6;
    int m_isLogin = 1;
    TextCipher m_cipher;

    QString m_mainRoot;
    QString m_photoRoot;
    QString m_makerRoot;
    QString m_textEditor;
    QString m_feedbackAddress;
    int m_logThreshold = kDefaultLogThreshold;
    qint64 m_maxImageBytes = kDefaultMaxImageBytes;
    int m_minSpeed = kDefaultMinSpeed;
    int m_maxAttemptSeconds = kDefaultMaxAttemptSeconds;
    qint64 m_maxRate = 0;
    QString m_maxRateWarning;
    bool m_fullWalk = false;
    int m_maxPauseSeconds = kDefaultMaxPauseSeconds;
    int m_maxUnwrittenSeconds = kDefaultMaxUnwrittenSeconds;
    QString m_language;
    QStringList m_allowedDomains;
    QString m_proxy;

    FileProblem m_problem;
    bool m_saveEnabled = true;
    // Null until the settings have been read from or written to config.ini: then everything
    // is new to it.
    bool m_hasStored = false;
    Stored m_stored;
};

// Text helpers shared by the window and the scrapers.
QString albumListUrl(const QString &id);
QString userLabel(const QString &id, const QString &nicky);
QString userRichLabel(const QString &id, const QString &nicky);
bool parseUserLabel(const QString &text, QString &id, QString &nicky);
int firstNumber(const QString &text);
