#pragma once

#include <QString>

// The command-line program's two output streams, written as UTF-8.
class Console final
{
public:
    static void out(const QString &line);
    static void err(const QString &line);
    // Without a line end, for redrawing a progress line in place.
    static void errRaw(const QString &text);
    static bool errIsTerminal();

    // Text from the site made safe for a terminal: control characters (escape
    // sequences, line breaks, tabs) and direction overrides become spaces.
    static QString printable(const QString &text);

private:
    Console() = delete;
};
