#pragma once

#include <QCoreApplication>
#include <QString>

#include "Common/Outcome.h"

struct GetOptions;

// Applies the command line's settings to Config for this run only. Config writes
// its persistent keys when the process ends; they get back the values they had,
// so that options given once do not become the user's settings.
class ConfigOverride final
{
    Q_DECLARE_TR_FUNCTIONS(ConfigOverride)

public:
    ConfigOverride();
    ~ConfigOverride();

    // Fails when the save folder cannot be made.
    Outcome<void> apply(const GetOptions &options);

private:
    Q_DISABLE_COPY(ConfigOverride)

    QString m_saveDir;
    bool m_namePrefix;
    int m_nameType;
    int m_userLimit;
    int m_waitTime;
    int m_retryTimes;
};
