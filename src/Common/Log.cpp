#include "Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include "Config.h"
#include "Logger/FileAppender.h"
#include "Logger/Logger.h"
#include "base/lazy_instance.h"

namespace {
base::LazyInstance<Log> g_log;

QString timeSuffix()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("_yyyyMMdd-hhmmss"));
}
} // namespace

Log *Log::instance()
{
    return g_log.get();
}

void Log::InitializeLogger()
{
    // Qt 5 decodes tr() texts as UTF-8, which is what the sources are in.
    const QString dir = Config::instance()->logDir();
    if (!QDir(dir).exists())
        QDir().mkpath(dir);

    const QString fileName = dir + QStringLiteral("log") + timeSuffix() + QStringLiteral(".log");
    // The file is there from the start, even while no record reaches it.
    QFile(fileName).open(QIODevice::Append);

    auto *appender = new FileAppender(fileName);
    appender->setThreshold(Config::instance()->logThreshold());
    appender->setFormat(QStringLiteral("[%-5l][%t][%c]:%m\n"));
    Logger::registerAppender(appender);

    LOG_TRACE << "Application start.";
}

void Log::SaveWebPage(const QString &name, const QString &html)
{
    const QString dir = Config::defaultSaveDir() + QStringLiteral("page/");
    if (!QDir(dir).exists()) {
        LOG_TRACE << "Make path:" << dir;
        QDir().mkpath(dir);
    }

    QFile file(dir + name + timeSuffix() + QStringLiteral(".html"));
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Text))
        return;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    stream << html;
}
