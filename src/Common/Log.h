#pragma once

#include <QString>

// Sets the logging core up for the program and saves pages for inspection.
class Log final
{
public:
    static Log *instance();

    Log() = default;

    // Creates the log folder and registers the file appender for this run.
    void InitializeLogger();

    // Writes html to "page/" under the default save folder, named from name and
    // the current time; used to keep the pages that the parsers failed on.
    void SaveWebPage(const QString &name, const QString &html);

private:
    Q_DISABLE_COPY(Log)
};
