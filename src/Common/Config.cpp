#include "Config.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

#include <memory>

#include "AppInfo.h"
#include "ByteRate.h"
#include "Logger/Logger.h"
#include "Resources.h"
#include "SettingsFile.h"
#include "base/lazy_instance.h"

namespace {

base::LazyInstance<Config> g_config;

constexpr int kDefaultUserLimit = 10;
constexpr int kDefaultWaitTime = 10;
constexpr int kDefaultRetryTimes = 6;
// Ours holds a few hundred bytes; anything near this is something else.
constexpr qint64 kMaxConfigBytes = 1024 * 1024;

const char kSaveDirKey[] = "SAVE_DIR";
const char kNamePrefixKey[] = "NAME_PREFIX";
const char kNameTypeKey[] = "NAME_TYPE";
const char kUserLimitKey[] = "USER_LIMIT";
const char kWaitTimeKey[] = "WAIT_TIME";
const char kRetryTimesKey[] = "RETRY_TIMES";

const char kAdvancedGroup[] = "Advanced";
const char kMainRootKey[] = "MAIN_ROOT";
const char kPhotoRootKey[] = "PHOTO_ROOT";
const char kMakerRootKey[] = "MAKER_ROOT";
const char kCipherKeyKey[] = "CIPHER_KEY";
const char kTextEditorKey[] = "TEXT_EDITOR";
const char kLogThresholdKey[] = "LOG_THRESHOLD";
const char kFeedbackAddressKey[] = "FEEDBACK_ADDRESS";
const char kMaxImageMbKey[] = "MAX_IMAGE_MB";
const char kMinSpeedKey[] = "MIN_SPEED";
const char kMaxAttemptTimeKey[] = "MAX_ATTEMPT_TIME";
const char kMaxRateKey[] = "MAX_RATE";
const char kFullWalkKey[] = "FULL_WALK";
const char kMaxPauseTimeKey[] = "MAX_PAUSE_TIME";
const char kMaxUnwrittenTimeKey[] = "MAX_UNWRITTEN_TIME";
const char kLanguageKey[] = "LANGUAGE";
const char kAllowedDomainsKey[] = "ALLOWED_DOMAINS";
const char kProxyKey[] = "PROXY";

int inRange(int value, int low, int high, int fallback)
{
    return value >= low && value <= high ? value : fallback;
}

// A value that is not a number reads as missing.
int intSetting(const QSettings &settings, const char *key, int fallback)
{
    bool ok = false;
    const int value = settings.value(QLatin1String(key)).toInt(&ok);
    return ok ? value : fallback;
}

// Roots are joined with paths directly, so they always end in "/".
QString normalizedRoot(const QString &root, const QString &fallback)
{
    const QString trimmed = root.trimmed();
    if (trimmed.isEmpty())
        return fallback;
    return trimmed.endsWith(QLatin1Char('/')) ? trimmed : trimmed + QLatin1Char('/');
}

// What is wrong with the settings file at path, checked before QSettings opens it: QSettings
// would wait for ever on a FIFO, read a file of any size whole, and read random bytes
// without complaint.
Config::FileProblem checkSettingsFile(const QString &path)
{
    Config::FileProblem problem;
    const QFileInfo info(path);
    if (!info.exists())
        return problem;
    if (!info.isFile()) {
        problem.kind = Config::FileProblem::NotRegularFile;
        return problem;
    }
    if (info.size() > kMaxConfigBytes) {
        problem.kind = Config::FileProblem::TooLarge;
        return problem;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        problem.kind = Config::FileProblem::CannotOpen;
        problem.detail = file.errorString();
        return problem;
    }
    const QByteArray bytes = file.read(kMaxConfigBytes + 1);
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        // Text has no control characters besides line ends, tabs and page breaks.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') {
            problem.kind = Config::FileProblem::BinaryData;
            return problem;
        }
    }
    // Before QSettings reads a line of it.
    const SettingsFile text(bytes);
    problem.lines = text.storedValueLines();
    if (!problem.lines.isEmpty()) {
        problem.kind = Config::FileProblem::StoredValues;
        return problem;
    }
    QSettings settings(path, QSettings::IniFormat);
    settings.setIniCodec("GBK");
    settings.allKeys();
    if (settings.status() != QSettings::NoError) {
        problem.kind = Config::FileProblem::UnreadableLines;
        problem.lines = text.unreadableLines();
    }
    return problem;
}

QString englishReason(const Config::FileProblem &problem)
{
    switch (problem.kind) {
    case Config::FileProblem::NotRegularFile:
        return Config::tr("it is not a regular file");
    case Config::FileProblem::TooLarge:
        return Config::tr("it is larger than a settings file can be");
    case Config::FileProblem::CannotOpen:
        return Config::tr("it cannot be opened: %1").arg(problem.detail);
    case Config::FileProblem::BinaryData:
        return Config::tr("it holds binary data, not text");
    case Config::FileProblem::StoredValues: {
        QStringList numbers;
        for (const int line : problem.lines)
            numbers.append(QString::number(line));
        return Config::tr("line %1 holds stored data, which no setting of this program is")
            .arg(numbers.join(QStringLiteral(", ")));
    }
    case Config::FileProblem::None:
    case Config::FileProblem::UnreadableLines:
        break;
    }
    return QString();
}

std::unique_ptr<QSettings> openSettings()
{
    auto settings = std::make_unique<QSettings>(Config::configPath(), QSettings::IniFormat);
    settings->setIniCodec("GBK");
    return settings;
}

} // namespace

Config *Config::instance()
{
    return g_config.get();
}

Config::Config()
    : m_mainRoot(defaultMainRoot())
    , m_photoRoot(defaultPhotoRoot())
    , m_makerRoot(defaultMakerRoot())
    , m_textEditor(defaultTextEditor())
    , m_feedbackAddress(defaultFeedbackAddress())
    , m_allowedDomains(defaultAllowedDomains().split(QLatin1Char(',')))
{
    m_isLogin = 1;
    m_cipher = TextCipher::forRecords(defaultCipherKey());

    if (!checkReadable()) {
        setDefaults();
    } else {
        if (!QFileInfo::exists(configPath())) {
            setDefaults();
            save();
        }
        load();
    }

    initPavonaResources();
    QFile jquery(QStringLiteral(":/js/jquery.min.js"));
    if (jquery.open(QIODevice::ReadOnly))
        m_jquery = QString::fromUtf8(jquery.readAll());
}

Config::~Config()
{
    save();
}

void Config::setDefaults()
{
    m_configuredSaveDir = m_saveDir = defaultSaveDir();
    m_namePrefix = true;
    m_nameType = 1;
    m_userLimit = kDefaultUserLimit;
    m_waitTime = kDefaultWaitTime;
    m_retryTimes = kDefaultRetryTimes;
}

bool Config::checkReadable()
{
    const QString path = configPath();
    FileProblem problem = checkSettingsFile(path);
    if (problem.kind == FileProblem::None)
        return true;
    problem.path = path;
    if (problem.kind != FileProblem::UnreadableLines) {
        problem.keptAs = keepAside(path);
        // Writing defaults over it would lose whatever it holds.
        if (problem.keptAs.isEmpty())
            m_saveEnabled = false;
    }
    // Lines that are no settings cost nothing: what can be read is used, and save() leaves
    // every line it does not write as it is.
    m_problem = problem;
    return problem.kind == FileProblem::UnreadableLines || !problem.keptAs.isEmpty();
}

QString Config::startupWarning() const
{
    const QString shown = QDir::toNativeSeparators(m_problem.path);
    switch (m_problem.kind) {
    case FileProblem::None:
        return QString();
    case FileProblem::UnreadableLines: {
        QStringList numbers;
        for (const int line : m_problem.lines)
            numbers.append(QString::number(line));
        const QString where = numbers.isEmpty()
                                  ? QString()
                                  : tr(" (line %1)").arg(numbers.join(QStringLiteral(", ")));
        return tr("%1 has lines that are not settings%2; they are left out, and kept in the "
                  "file as they are.")
            .arg(shown, where);
    }
    case FileProblem::NotRegularFile:
    case FileProblem::TooLarge:
    case FileProblem::CannotOpen:
    case FileProblem::BinaryData:
    case FileProblem::StoredValues:
        break;
    }
    const QString reason = englishReason(m_problem);
    if (m_problem.keptAs.isEmpty())
        return tr("%1 cannot be read (%2) and cannot be moved aside; the default settings are "
                  "used for this run and the file is left as it is.")
            .arg(shown, reason);
    return tr("%1 cannot be read (%2); it was kept as %3 and the default settings were written.")
        .arg(shown, reason, QDir::toNativeSeparators(m_problem.keptAs));
}

QString Config::keepAside(const QString &path, bool copy)
{
    const QString bad = path + QStringLiteral(".bad");
    const QString stamped =
        bad + QLatin1Char('-') +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QStringList candidates = {bad, stamped};
    for (int n = 2; n <= 100; ++n)
        candidates.append(stamped + QLatin1Char('-') + QString::number(n));
    for (const QString &candidate : qAsConst(candidates)) {
        if (QFileInfo(candidate).exists() || QFileInfo(candidate).isSymLink())
            continue;
        if (copy)
            return QFile::copy(path, candidate) ? candidate : QString();
        // QDir::rename never copies (QFile::rename would open a FIFO to copy it, and wait for
        // ever) and never replaces an existing file.
        if (QDir().rename(path, candidate))
            return candidate;
        if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink())
            return QString();
    }
    return QString();
}

void Config::load()
{
    const auto settings = openSettings();
    setSaveDir(settings->value(kSaveDirKey).toString());
    m_namePrefix = settings->value(kNamePrefixKey, 0).toInt() != 0;
    m_nameType = settings->value(kNameTypeKey, 1).toInt() == 0 ? 0 : 1;
    setUserLimit(settings->value(kUserLimitKey, kDefaultUserLimit).toInt());
    setWaitTime(settings->value(kWaitTimeKey, kDefaultWaitTime).toInt());
    setRetryTimes(settings->value(kRetryTimesKey, kDefaultRetryTimes).toInt());

    settings->beginGroup(kAdvancedGroup);
    setMainRoot(settings->value(kMainRootKey).toString());
    setPhotoRoot(settings->value(kPhotoRootKey).toString());
    setMakerRoot(settings->value(kMakerRootKey).toString());
    bool keyOk = false;
    const quint64 key = settings->value(kCipherKeyKey).toString().toULongLong(&keyOk, 0);
    m_cipher.setKey(keyOk && key != 0 ? key : defaultCipherKey());
    const QString editor = settings->value(kTextEditorKey).toString().trimmed();
    m_textEditor = editor.isEmpty() ? defaultTextEditor() : editor;
    m_logThreshold = inRange(intSetting(*settings, kLogThresholdKey, kDefaultLogThreshold), 0, 5,
                             kDefaultLogThreshold);
    const QString feedback = settings->value(kFeedbackAddressKey).toString().trimmed();
    m_feedbackAddress = feedback.isEmpty() ? defaultFeedbackAddress() : feedback;
    bool mbOk = false;
    const qint64 maxImageMb = settings->value(kMaxImageMbKey).toLongLong(&mbOk);
    // Bounded before it is counted in bytes: a huge number would wrap round into the range.
    const bool mbInRange = mbOk && maxImageMb > 0 && maxImageMb <= qint64(1024) * 1024;
    setMaxImageBytes(mbInRange ? maxImageMb * 1024 * 1024 : kDefaultMaxImageBytes);
    setMinSpeed(intSetting(*settings, kMinSpeedKey, kDefaultMinSpeed));
    setMaxAttemptSeconds(intSetting(*settings, kMaxAttemptTimeKey, kDefaultMaxAttemptSeconds));
    // QSettings hands "1,5M" back as a list.
    const QString rate = settings->value(kMaxRateKey).toStringList().join(QLatin1Char(','));
    const Outcome<qint64> maxRate = ByteRate::parse(rate);
    setMaxRate(maxRate.valueOr(0));
    m_maxRateWarning = maxRate ? QString()
                               : tr("MAX_RATE=%1 in config.ini is not used (%2); there is no "
                                    "limit.")
                                     .arg(rate.trimmed().left(40), maxRate.errorText());
    m_fullWalk = intSetting(*settings, kFullWalkKey, 0) != 0;
    setMaxPauseSeconds(intSetting(*settings, kMaxPauseTimeKey, kDefaultMaxPauseSeconds));
    setMaxUnwrittenSeconds(
        intSetting(*settings, kMaxUnwrittenTimeKey, kDefaultMaxUnwrittenSeconds));
    m_language = settings->value(kLanguageKey).toString().trimmed();
    // QSettings hands an unquoted list with commas back as a string list.
    setAllowedDomains(settings->value(kAllowedDomainsKey).toStringList().join(QLatin1Char(',')));
    m_proxy = settings->value(kProxyKey).toStringList().join(QLatin1Char(',')).trimmed();
    settings->endGroup();

    m_stored = stored();
    m_hasStored = true;
}

QString Config::storedLanguage()
{
    // The checks of a normal load first: a FIFO or a huge file must not hold up --help. A
    // file with a few bad lines is read as far as it goes, as a load does.
    const FileProblem check = checkSettingsFile(configPath());
    if (!QFileInfo::exists(configPath()) ||
        (check.kind != FileProblem::None && check.kind != FileProblem::UnreadableLines))
        return QString();
    const auto settings = openSettings();
    settings->beginGroup(kAdvancedGroup);
    return settings->value(kLanguageKey).toString().trimmed();
}

bool Config::Stored::operator==(const Stored &other) const
{
    return saveDir == other.saveDir && namePrefix == other.namePrefix &&
           nameType == other.nameType && userLimit == other.userLimit &&
           waitTime == other.waitTime && retryTimes == other.retryTimes;
}

Config::Stored Config::stored() const
{
    return {m_configuredSaveDir, m_namePrefix, m_nameType, m_userLimit, m_waitTime, m_retryTimes};
}

void Config::save()
{
    if (!m_saveEnabled)
        return;
    const Stored now = stored();
    const bool whole = !m_hasStored || !QFileInfo::exists(configPath());
    if (!whole && now == m_stored)
        return;
    QList<QPair<QString, QVariant>> values;
    const auto add = [&](const char *key, const QVariant &value, bool changed) {
        if (whole || changed)
            values.append({QLatin1String(key), value});
    };
    add(kSaveDirKey, now.saveDir, now.saveDir != m_stored.saveDir);
    add(kNamePrefixKey, now.namePrefix ? 1 : 0, now.namePrefix != m_stored.namePrefix);
    add(kNameTypeKey, now.nameType, now.nameType != m_stored.nameType);
    add(kUserLimitKey, now.userLimit, now.userLimit != m_stored.userLimit);
    add(kWaitTimeKey, now.waitTime, now.waitTime != m_stored.waitTime);
    add(kRetryTimesKey, now.retryTimes, now.retryTimes != m_stored.retryTimes);
    if (writeKeys(values)) {
        m_stored = now;
        m_hasStored = true;
    }
}

bool Config::writeKeys(const QList<QPair<QString, QVariant>> &values)
{
    const QString path = configPath();
    // Another program on this working folder saves in turn (QSettings takes the same lock), so
    // that neither writes over what the other has just written.
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(5000)) {
        LOG_ERROR.noquote() << "The settings are not saved: another program keeps"
                            << QDir::toNativeSeparators(path) << "locked.";
        return false;
    }
    QByteArray text;
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink()) {
        QFile file(path);
        if (!info.isFile() || info.size() > kMaxConfigBytes || !file.open(QIODevice::ReadOnly)) {
            LOG_ERROR.noquote() << "The settings are not saved:" << QDir::toNativeSeparators(path)
                                << "is no settings file any more.";
            return false;
        }
        text = file.readAll();
    }
    QSaveFile file(path);
    // A working folder that cannot be written may still hold a config.ini that can.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(SettingsFile(text).withValues(values, "GBK")) < 0 || !file.commit()) {
        LOG_ERROR.noquote() << "The settings are not saved:" << QDir::toNativeSeparators(path)
                            << file.errorString();
        return false;
    }
    return true;
}

void Config::setSaveDir(const QString &dir)
{
    if (dir.isEmpty()) {
        m_configuredSaveDir = m_saveDir = defaultSaveDir();
        return;
    }
    const bool separated = dir.endsWith(QLatin1Char('/')) || dir.endsWith(QLatin1Char('\\'));
    m_configuredSaveDir = separated ? dir : dir + QLatin1Char('/');
    // A folder that is not there (a drive not mounted) stays the setting; this run saves into
    // the default folder instead unless its program decides otherwise.
    m_saveDir = QFileInfo(dir).isDir() ? m_configuredSaveDir : defaultSaveDir();
}

void Config::setNameType(int type)
{
    m_nameType = type == 0 ? 0 : 1;
}

void Config::setUserLimit(int limit)
{
    m_userLimit = inRange(limit, 5, 20, kDefaultUserLimit);
}

void Config::setWaitTime(int seconds)
{
    m_waitTime = inRange(seconds, 5, 60, kDefaultWaitTime);
}

void Config::setRetryTimes(int times)
{
    m_retryTimes = inRange(times, 3, 20, kDefaultRetryTimes);
}

void Config::setMaxImageBytes(qint64 bytes)
{
    // At least a megabyte, at most a terabyte: beyond that the number is a typo.
    constexpr qint64 kMiB = 1024 * 1024;
    m_maxImageBytes = bytes >= kMiB && bytes <= kMiB * 1024 * 1024 ? bytes : kDefaultMaxImageBytes;
}

void Config::setMinSpeed(int bytesPerSecond)
{
    m_minSpeed = bytesPerSecond >= 0 ? bytesPerSecond : kDefaultMinSpeed;
}

void Config::setMaxAttemptSeconds(int seconds)
{
    m_maxAttemptSeconds = seconds >= 10 ? seconds : kDefaultMaxAttemptSeconds;
}

void Config::setMaxPauseSeconds(int seconds)
{
    m_maxPauseSeconds = seconds >= 10 ? seconds : kDefaultMaxPauseSeconds;
}

void Config::setMaxUnwrittenSeconds(int seconds)
{
    m_maxUnwrittenSeconds = seconds >= 1 ? seconds : kDefaultMaxUnwrittenSeconds;
}

void Config::setAllowedDomains(const QString &list)
{
    QStringList domains;
    const QStringList entries = list.split(QLatin1Char(','));
    for (const QString &entry : entries) {
        const QString domain = entry.trimmed();
        if (!domain.isEmpty())
            domains.append(domain);
    }
    m_allowedDomains =
        domains.isEmpty() ? defaultAllowedDomains().split(QLatin1Char(',')) : domains;
}

void Config::setMainRoot(const QString &root)
{
    m_mainRoot = normalizedRoot(root, defaultMainRoot());
}

void Config::setPhotoRoot(const QString &root)
{
    m_photoRoot = normalizedRoot(root, defaultPhotoRoot());
}

void Config::setMakerRoot(const QString &root)
{
    m_makerRoot = normalizedRoot(root, defaultMakerRoot());
}

QString Config::configPath()
{
    return QDir::currentPath() + QStringLiteral("/config.ini");
}

QString Config::databasePath()
{
    return QDir::currentPath() + QStringLiteral("/runtime.dat");
}

QString Config::logDir()
{
    return QDir::currentPath() + QStringLiteral("/log/");
}

QString Config::cacheDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QLatin1Char('/') + QLatin1String(AppInfo::kAppFolder);
}

QString Config::dataDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QLatin1Char('/') + QLatin1String(AppInfo::kAppFolder);
}

QString Config::defaultSaveDir()
{
    const QString dir =
        QDir::homePath() + QLatin1Char('/') + QLatin1String(AppInfo::kAppFolder) + QLatin1Char('/');
    if (!QFileInfo(dir).isDir())
        QDir().mkdir(dir);
    return dir;
}

QString Config::titleText()
{
    return tr("Pavona软件 - 微博相册下载助手") +
           QStringLiteral(" V%1.%2").arg(AppInfo::kMajorVersion).arg(AppInfo::kMinorVersion);
}

QString Config::defaultMainRoot()
{
    return QStringLiteral("https://weibo.com/");
}

QString Config::defaultPhotoRoot()
{
    return QStringLiteral("https://photo.weibo.com/");
}

QString Config::defaultMakerRoot()
{
    return QStringLiteral("https://pavona.example/");
}

QString Config::defaultFeedbackAddress()
{
    return QStringLiteral("feedback@pavona.example");
}

QString Config::defaultAllowedDomains()
{
    // Pages and sign-in (weibo.com, weibo.cn, sina.com.cn, sina.cn), scripts (sinajs.cn) and
    // pictures (sinaimg.cn, weibocdn.com).
    return QStringLiteral(
        "weibo.com,weibo.cn,sina.com.cn,sina.cn,sinajs.cn,sinaimg.cn,weibocdn.com");
}

quint64 Config::defaultCipherKey()
{
    return TextCipher::kRecordKey;
}

QString Config::defaultTextEditor()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("notepad.exe");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("open");
#else
    return QStringLiteral("xdg-open");
#endif
}

QString albumListUrl(const QString &id)
{
    return Config::instance()->photoRoot() + id + QStringLiteral("/albums");
}

QString userLabel(const QString &id, const QString &nicky)
{
    return id + QStringLiteral(" @") + nicky;
}

QString userRichLabel(const QString &id, const QString &nicky)
{
    return QStringLiteral("<b>") + id + QStringLiteral(" <font color=red>@") + nicky +
           QStringLiteral("</font></b>");
}

bool parseUserLabel(const QString &text, QString &id, QString &nicky)
{
    const int at = text.indexOf(QLatin1Char('@'));
    if (at < 0)
        return false;
    const QString left = text.left(at).trimmed();
    const QString right = text.mid(at + 1).trimmed();
    if (left.isEmpty() || right.isEmpty())
        return false;
    id = left;
    nicky = right;
    return true;
}

int firstNumber(const QString &text)
{
    static const QRegularExpression number(QStringLiteral("-?\\d+"));
    const QRegularExpressionMatch match = number.match(text);
    return match.hasMatch() ? match.captured(0).toInt() : 0;
}
