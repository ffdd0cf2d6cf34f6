#include "Console.h"

#include <QVector>

#include <cstdio>

#include "Common/FormatCharacters.h"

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
    write(stdout, cleaned(line, true) + QLatin1Char('\n'));
}

void Console::err(const QString &line)
{
    write(stderr, cleaned(line, true) + QLatin1Char('\n'));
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
    return cleaned(text, false);
}

QString Console::cleaned(const QString &text, bool keepTabsAndLineEnds)
{
    const QVector<uint> codePoints = text.toUcs4();
    QVector<uint> kept;
    kept.reserve(codePoints.size());
    for (const uint c : codePoints) {
        if (isInvisibleFormatCharacter(c))
            continue;
        const QChar::Category category = QChar::category(c);
        const bool control = category == QChar::Other_Control ||
                             category == QChar::Separator_Line ||
                             category == QChar::Separator_Paragraph;
        if (control && !(keepTabsAndLineEnds && (c == '\t' || c == '\n')))
            kept.append(' ');
        else
            kept.append(c);
    }
    return QString::fromUcs4(kept.constData(), kept.size());
}
