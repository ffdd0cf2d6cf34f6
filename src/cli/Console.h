#pragma once

#include <QString>

// The command-line program's two output streams, written as UTF-8. Every line loses the
// invisible format characters (bidirectional controls among them) and control characters
// other than tabs and line ends, so that what a terminal shows is what the line holds.
class Console final
{
public:
    static void out(const QString &line);
    static void err(const QString &line);
    // Without a line end, for redrawing a progress line in place; written as given.
    static void errRaw(const QString &text);
    static bool errIsTerminal();

    // Text from the site made safe for one field of a line: control characters (escape
    // sequences, line breaks, tabs) become spaces, invisible format characters go.
    static QString printable(const QString &text);

private:
    Console() = delete;

    static QString cleaned(const QString &text, bool keepTabsAndLineEnds);
};
