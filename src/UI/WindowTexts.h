#pragma once

#include <QCoreApplication>
#include <QString>
#include <QUrl>
#include <QVector>

#include "Common/Config.h"
#include "Common/RunLock.h"
#include "Service/ProxyWatch.h"

// What the core reports as facts (a settings file it could not read, a folder another run
// holds, a link the desktop would not open), said in the window's language. The core's own
// lines are English, for the log and pavona-weibo-get.
class WindowTexts final
{
    Q_DECLARE_TR_FUNCTIONS(WindowTexts)

public:
    static QString settingsProblem(const Config::FileProblem &problem);
    static QString runLockRefusal(const RunLock &lock);
    // The status line's short form of the same.
    static QString runLockRefusalLine(const RunLock &lock);
    // The database's own account of what went wrong is in details.
    static QString databaseProblem(const QString &path, bool usable, const QString &details);
    // The desktop has nothing to open url with: what the user can do by hand.
    static QString cannotOpen(const QUrl &url);
    // The save folder the settings name is not there.
    static QString saveFolderMissing(const QString &folder);
    // A proxy failed a request, for the run line: "代理 http://h:p（PROXY）拒绝连接".
    static QString proxyFailure(const ProxyWatch::Failure &failure);
};
