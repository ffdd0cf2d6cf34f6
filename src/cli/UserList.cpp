#include "UserList.h"

#include <QFile>
#include <QTextStream>

#include <cstdio>

#include "Console.h"
#include "GetCommandLine.h"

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

void UserList::read(QIODevice &device, const QString &name)
{
    const QString shown = name == QLatin1String("-") ? tr("standard input") : name;
    QTextStream stream(&device);
    stream.setCodec("UTF-8");
    int number = 0;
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
            m_problems.append(tr("%1:%2: not a user ID (ten digits): %3; line skipped")
                                  .arg(shown)
                                  .arg(number)
                                  .arg(Console::printable(text)));
            continue;
        }
        add(id);
    }
}

bool UserList::readFile(const QString &path, const QString &given, QString *error)
{
    QFile file;
    const bool opened = path == QLatin1String("-")
                            ? file.open(stdin, QIODevice::ReadOnly)
                            : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened) {
        *error = tr("Cannot read the list of users %1: %2").arg(given, file.errorString());
        return false;
    }
    read(file, given);
    return true;
}
