#include "Console.h"

#include <cstdio>

#include <unistd.h>

namespace {

void write(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

void Console::out(const QString &line)
{
    write(stdout, line + QLatin1Char('\n'));
}

void Console::err(const QString &line)
{
    write(stderr, line + QLatin1Char('\n'));
}

void Console::errRaw(const QString &text)
{
    write(stderr, text);
}

bool Console::errIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

QString Console::printable(const QString &text)
{
    QString result = text;
    for (QChar &c : result) {
        const QChar::Category category = c.category();
        const ushort code = c.unicode();
        // Direction overrides could make a line read differently from what it holds.
        const bool directional = code == 0x200e || code == 0x200f ||
                                 (code >= 0x202a && code <= 0x202e) ||
                                 (code >= 0x2066 && code <= 0x2069);
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph || directional)
            c = QLatin1Char(' ');
    }
    return result;
}
