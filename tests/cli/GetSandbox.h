#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

namespace testing {

// The command-line program next to the tests in the build tree, unless
// PAVONA_WEIBO_GET names another.
inline QString getProgram()
{
    const QString named = qEnvironmentVariable("PAVONA_WEIBO_GET");
    if (!named.isEmpty())
        return named;
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../src/cli/pavona-weibo-get"));
}

// The number on the line "label: N" of a run's closing summary; -1 without that line.
inline int summaryNumber(const QString &out, const QString &label)
{
    const QRegularExpression line(QStringLiteral("^") + QRegularExpression::escape(label) +
                                      QStringLiteral(": (\\d+)$"),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(out);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

struct GetResult
{
    int exitCode = -1;
    bool crashed = false;
    QString out;
    QString err;
};

// A throw-away home, XDG folders and working folder for pavona-weibo-get, so
// that it never sees the user's or the test's own files. Runs of one sandbox
// share them, as runs of the program on one machine do.
class GetSandbox final
{
public:
    GetSandbox()
    {
        for (const char *folder : {"home", "data", "cache", "config", "runtime", "work"})
            QDir().mkpath(m_root.filePath(QLatin1String(folder)));
        QFile::setPermissions(m_root.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ExeOwner);
    }

    bool isValid() const { return m_root.isValid(); }
    QString home() const { return m_root.filePath(QStringLiteral("home")); }
    QString work() const { return m_root.filePath(QStringLiteral("work")); }
    QString path(const QString &name) const { return m_root.filePath(name); }
    // Where albums go unless --save-dir says otherwise.
    QString saveRoot() const { return home() + QStringLiteral("/pavona-weibo"); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home());
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("PAVONA_WEIBO_GET"));
        // The proxies of the machine the tests run on are not the tests' business.
        for (const char *name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY"})
            env.remove(QLatin1String(name));
        for (const QString &name : m_variables.keys())
            env.insert(name, m_variables.value(name));
        return env;
    }
    // A variable of the children's environment, over the one above.
    void setVariable(const QString &name, const QString &value) { m_variables.insert(name, value); }

    // wrapper: a program that runs the rest of its command line (prlimit, say); none if empty.
    std::unique_ptr<QProcess> start(const QStringList &arguments,
                                    const QStringList &wrapper = {}) const
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment());
        process->setWorkingDirectory(work());
        if (wrapper.isEmpty())
            process->start(getProgram(), arguments);
        else
            process->start(wrapper.first(), wrapper.mid(1) + QStringList{getProgram()} + arguments);
        process->waitForStarted();
        return process;
    }

    static GetResult finish(QProcess &process, int timeoutMs = 40000)
    {
        GetResult result;
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished();
            result.crashed = true;
        }
        result.crashed = result.crashed || process.exitStatus() != QProcess::NormalExit;
        result.exitCode = process.exitCode();
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    GetResult run(const QStringList &arguments, int timeoutMs = 40000) const
    {
        const std::unique_ptr<QProcess> process = start(arguments);
        return finish(*process, timeoutMs);
    }
    GetResult runUnder(const QStringList &wrapper, const QStringList &arguments) const
    {
        const std::unique_ptr<QProcess> process = start(arguments, wrapper);
        return finish(*process);
    }

private:
    QTemporaryDir m_root;
    QProcessEnvironment m_variables;
};

} // namespace testing
