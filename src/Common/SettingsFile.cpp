#include "SettingsFile.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryFile>

#include <algorithm>

namespace {

// The characters QSettings treats as blank before an entry, and those that end or change one.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isSpecial(char c)
{
    return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\';
}

QByteArray trimmedKey(const QByteArray &text, int start, int end)
{
    while (end > start && (text.at(end - 1) == ' ' || text.at(end - 1) == '\t'))
        --end;
    return text.mid(start, end - start);
}

// How QSettings writes each key=value line, taken from QSettings itself: its quoting and
// escaping rules are its own.
QMap<QByteArray, QByteArray> renderedLines(const QList<QPair<QString, QVariant>> &values,
                                           const char *codec)
{
    QMap<QByteArray, QByteArray> lines;
    QTemporaryFile file;
    if (!file.open())
        return lines;
    file.close();
    {
        QSettings settings(file.fileName(), QSettings::IniFormat);
        settings.setIniCodec(codec);
        for (const auto &value : values)
            settings.setValue(value.first, value.second);
        settings.sync();
    }
    QFile written(file.fileName());
    if (!written.open(QIODevice::ReadOnly))
        return lines;
    const QByteArray text = written.readAll();
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const int equals = line.indexOf('=');
        if (equals > 0 && !line.startsWith('['))
            lines.insert(line.left(equals), line);
    }
    return lines;
}

// Escapes that stand for one plain character of their own, never for an "@".
bool isPlainEscape(char c)
{
    return c == '\\' || c == '"' || c == '\'' || c == '?' || c == 'a' || c == 'b' || c == 'f' ||
           c == 'n' || c == 'r' || c == 't' || c == 'v';
}

// Whether the part of a value that begins at from may read as a stored QVariant: it begins
// with "@" (a doubled "@" is a plain one) and spells, or may spell through escapes, "@Variant(".
bool mayBeStoredValue(const QByteArray &value, int from, const QList<QByteArray> &allowedHeads)
{
    const char first = value.at(from);
    if (first == '\\')
        // An escape that may stand for the "@" itself, a line end or nothing.
        return from + 1 >= value.size() || !isPlainEscape(value.at(from + 1));
    if (first != '@' || value.mid(from, 2) == "@@")
        return false;
    for (const QByteArray &head : allowedHeads) {
        if (value.mid(from, head.size()) == head)
            return false;
    }
    // Up to the parenthesis; quotes add nothing to the text.
    const int open = value.indexOf('(', from);
    QByteArray marker = value.mid(from, open < 0 ? -1 : open - from);
    marker.replace('"', QByteArray());
    return marker == "@Variant" || marker.contains('\\');
}

} // namespace

SettingsFile::SettingsFile(const QByteArray &text)
    : m_text(text)
{
    parse();
}

// Follows QSettings' own reading of INI text, so that a key is found, and a new one is put,
// exactly where QSettings reads it.
void SettingsFile::parse()
{
    const QByteArray &text = m_text;
    const int size = text.size();
    bool inGeneral = true; // keys before any section header belong to it
    int pos = 0;
    while (pos < size) {
        int start = pos;
        while (start < size && isBlank(text.at(start)))
            ++start;
        int i = start;
        int equals = -1;
        bool inQuotes = false;
        while (i < size) {
            const char ch = text.at(i);
            if (!isSpecial(ch)) {
                ++i;
                continue;
            }
            ++i;
            if (ch == '=') {
                if (!inQuotes && equals == -1)
                    equals = i - 1;
            } else if (ch == '\n' || ch == '\r') {
                if (i == start + 1) {
                    ++start;
                } else if (!inQuotes) {
                    --i;
                    break;
                }
            } else if (ch == '\\') {
                // Escapes the next character, a line end included.
                if (i < size) {
                    const char next = text.at(i++);
                    if (i < size) {
                        const char after = text.at(i);
                        if ((next == '\n' && after == '\r') || (next == '\r' && after == '\n'))
                            ++i;
                    }
                }
            } else if (ch == '"') {
                inQuotes = !inQuotes;
            } else if (i == start + 1) {
                // A comment: the rest of its line is skipped.
                while (i < size && text.at(i) != '\n' && text.at(i) != '\r')
                    ++i;
                while (i < size && isBlank(text.at(i)))
                    ++i;
                start = i;
            } else if (!inQuotes) {
                --i;
                break;
            }
        }
        pos = i;
        if (i <= start)
            break;

        Entry entry;
        entry.start = start;
        entry.end = i;
        entry.lineEnd = i;
        if (entry.lineEnd < size && text.at(entry.lineEnd) == '\r')
            ++entry.lineEnd;
        if (entry.lineEnd < size && text.at(entry.lineEnd) == '\n')
            ++entry.lineEnd;
        entry.equals = equals;
        if (text.at(start) == '[') {
            entry.section = true;
            int close = text.indexOf(']', start);
            if (close < 0 || close >= i)
                close = i;
            const QByteArray name = text.mid(start + 1, close - start - 1).trimmed();
            inGeneral = name.compare("general", Qt::CaseInsensitive) == 0;
        } else if (equals >= 0) {
            entry.key = trimmedKey(text, start, equals);
        }
        entry.general = inGeneral;
        m_entries.append(entry);
    }
}

int SettingsFile::lineNumber(int position) const
{
    int line = 1;
    for (int i = 0; i < position && i < m_text.size(); ++i) {
        const char c = m_text.at(i);
        if (c == '\n' || (c == '\r' && (i + 1 >= m_text.size() || m_text.at(i + 1) != '\n')))
            ++line;
    }
    return line;
}

QList<int> SettingsFile::unreadableLines() const
{
    QList<int> lines;
    for (const Entry &entry : m_entries) {
        const int close = m_text.indexOf(']', entry.start);
        const bool unclosedSection = entry.section && (close < 0 || close >= entry.end);
        if (unclosedSection || (!entry.section && entry.equals < 0))
            lines.append(lineNumber(entry.start));
    }
    return lines;
}

QList<int> SettingsFile::storedValueLines(const QList<QByteArray> &allowedHeads) const
{
    QList<int> lines;
    for (const Entry &entry : m_entries) {
        if (entry.section || entry.equals < 0)
            continue;
        const QByteArray value = m_text.mid(entry.equals + 1, entry.end - entry.equals - 1);
        // The parts of a value are split at commas outside quotes; each one's text begins after
        // its blanks, and quotes add nothing to it.
        bool partStarts = true;
        bool inQuotes = false;
        bool stored = false;
        for (int i = 0; i < value.size() && !stored;) {
            const char c = value.at(i);
            if (partStarts) {
                if (c == ' ' || c == '\t' || c == '"') {
                    if (c == '"')
                        inQuotes = !inQuotes;
                    ++i;
                    continue;
                }
                partStarts = false;
                stored = mayBeStoredValue(value, i, allowedHeads);
                continue;
            }
            if (c == '\\') {
                i += 2;
                continue;
            }
            if (c == '"')
                inQuotes = !inQuotes;
            else if (c == ',' && !inQuotes)
                partStarts = true;
            ++i;
        }
        if (stored)
            lines.append(lineNumber(entry.start));
    }
    return lines;
}

QByteArray SettingsFile::withValues(const QList<QPair<QString, QVariant>> &values,
                                    const char *codec) const
{
    const QMap<QByteArray, QByteArray> lines = renderedLines(values, codec);
    const QByteArray lineEnd = m_text.contains("\r\n") ? QByteArray("\r\n") : QByteArray("\n");

    struct Edit
    {
        int from;
        int to;
        QByteArray bytes;
    };
    QList<Edit> edits;
    QByteArray added;
    int lastGeneral = -1;
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].general)
            lastGeneral = i;
    }
    for (const auto &value : values) {
        const QByteArray key = value.first.toLatin1();
        const QByteArray line = lines.value(key);
        if (line.isEmpty())
            continue;
        int found = -1;
        for (int i = 0; i < m_entries.size(); ++i) {
            const Entry &entry = m_entries[i];
            if (entry.general && !entry.section && entry.key == key)
                found = i;
        }
        if (found >= 0)
            edits.append({m_entries[found].start, m_entries[found].end, line});
        else
            added += line + lineEnd;
    }

    if (!added.isEmpty()) {
        if (lastGeneral >= 0) {
            const Entry &entry = m_entries[lastGeneral];
            QByteArray bytes = added;
            // The last line of the text may have no line end of its own.
            if (entry.lineEnd == entry.end)
                bytes.prepend(lineEnd);
            edits.append({entry.lineEnd, entry.lineEnd, bytes});
        } else {
            QByteArray bytes = "[General]" + lineEnd + added;
            if (!m_text.isEmpty())
                bytes += lineEnd;
            edits.append({0, 0, bytes});
        }
    }

    // From the end, so that the earlier positions stay valid.
    std::sort(edits.begin(), edits.end(),
              [](const Edit &a, const Edit &b) { return a.from > b.from; });
    QByteArray text = m_text;
    for (const Edit &edit : qAsConst(edits))
        text.replace(edit.from, edit.to - edit.from, edit.bytes);
    return text;
}
