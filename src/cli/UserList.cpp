#include "UserList.h"

#include <QFile>
#include <QTextStream>

#include <cstdio>

#include "Console.h"
#include "GetCommandLine.h"

namespace {

// A line as a message may quote it: its start, never a terminal's worth of one line.
QString quoted(const QString &text)
{
    if (text.size() <= UserList::kQuotedCharacters)
        return Console::printable(text);
    int end = UserList::kQuotedCharacters;
    if (text.at(end - 1).isHighSurrogate())
        --end;
    return Console::printable(text.left(end)) + QChar(0x2026);
}

} // namespace

void UserList::add(const QString &id)
{
    if (!m_ids.contains(id))
        m_ids.append(id);
}

void UserList::add(const QStringList &ids)
{
    for (const QString &id : ids)
        add(id);
}

Outcome<void> UserList::read(QIODevice &device, const QString &name)
{
    const QString shown = name == QLatin1String("-") ? tr("standard input") : name;
    // No more than the bound is taken off the device, whatever it is (/dev/zero never ends).
    QByteArray bytes;
    for (;;) {
        const QByteArray piece = device.read(kMaxFileBytes + 1 - bytes.size());
        if (piece.isEmpty())
            break;
        bytes += piece;
        if (bytes.size() > kMaxFileBytes)
            return Failure::of(
                Failure::Kind::Invalid,
                tr("The list of users %1 is larger than %2 MiB; it is not a list of users.")
                    .arg(shown)
                    .arg(kMaxFileBytes / (1024 * 1024)));
    }

    QTextStream stream(bytes);
    stream.setCodec("UTF-8");
    int number = 0;
    int bad = 0;
    QString line;
    while (stream.readLineInto(&line)) {
        ++number;
        const QString text = line.trimmed();
        if (text.isEmpty() || text.startsWith(QLatin1Char('#')))
            continue;
        int end = 0;
        while (end < text.size() && !text.at(end).isSpace() && text.at(end) != QLatin1Char('#'))
            ++end;
        const QString id = text.left(end);
        if (!GetCommandLine::isUserId(id)) {
            if (++bad <= kNamedProblems)
                m_problems.append(tr("%1:%2: not a user ID (ten digits): %3; line skipped")
                                      .arg(shown)
                                      .arg(number)
                                      .arg(quoted(text)));
            continue;
        }
        add(id);
    }
    if (bad > kNamedProblems)
        m_problems.append(tr("%1: %2 lines in all are not user IDs (the first %3 are named above); "
                             "they were skipped")
                              .arg(shown)
                              .arg(bad)
                              .arg(kNamedProblems));
    return Outcome<void>::success();
}

Outcome<void> UserList::readFile(const QString &path, const QString &given)
{
    QFile file;
    const bool opened = path == QLatin1String("-")
                            ? file.open(stdin, QIODevice::ReadOnly)
                            : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened)
        return Failure::of(
            Failure::Kind::NotFound,
            tr("Cannot read the list of users %1: %2").arg(given, file.errorString()));
    return read(file, given);
}
