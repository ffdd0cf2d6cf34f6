#include "TestEnvironment.h"

#include <cstdlib>

namespace testing {

ProcessSandbox::ProcessSandbox()
    : m_previousDir(QDir::currentPath())
{
    const QString base = m_root.path();
    const QStringList folders = {QStringLiteral("home"),    QStringLiteral("cache"),
                                 QStringLiteral("data"),    QStringLiteral("config"),
                                 QStringLiteral("runtime"), QStringLiteral("work")};
    for (const QString &folder : folders)
        QDir().mkpath(base + QLatin1Char('/') + folder);
    QFile::setPermissions(base + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    qputenv("HOME", (base + QStringLiteral("/home")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (base + QStringLiteral("/cache")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (base + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (base + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (base + QStringLiteral("/runtime")).toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QDir::setCurrent(base + QStringLiteral("/work"));
}

ProcessSandbox::~ProcessSandbox()
{
    QDir::setCurrent(m_previousDir);
}

ScopedWorkingFolder::ScopedWorkingFolder()
    : m_previous(QDir::currentPath())
{
    QDir::setCurrent(m_dir.path());
}

ScopedWorkingFolder::~ScopedWorkingFolder()
{
    QDir::setCurrent(m_previous);
}

} // namespace testing
