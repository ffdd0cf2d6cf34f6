#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

// The text of an INI settings file as QSettings reads it, for changing a few keys of its
// general section in place: every other byte (other sections, comments, the order of the
// keys, lines that are no settings) stays as it was. QSettings itself rewrites the whole file
// from what it understood, sorted, and turns lines it cannot read into keys.
class SettingsFile final
{
public:
    explicit SettingsFile(const QByteArray &text);

    // The text with each key of the general section set to its value, written as QSettings
    // writes it in the given codec: an existing line of that key is replaced (the last one, which
    // is the one read), a missing key is added after the section's last line, or in a new
    // "[General]" section at the top.
    QByteArray withValues(const QList<QPair<QString, QVariant>> &values, const char *codec) const;

    // The numbers (from 1) of the lines that are neither settings, section headers, comments
    // nor blank: QSettings skips them.
    QList<int> unreadableLines() const;

    // The numbers (from 1) of the lines whose value QSettings may read as a stored QVariant (a
    // value, or a part of it between commas, that begins "@Variant(", however it is escaped),
    // other than those that begin with one of allowedHeads exactly as the file has it. QSettings
    // reads every value of a section as soon as one of its keys is asked for, and the stream
    // behind such a value trusts the counts it finds: a list that claims 2^31 - 1 values ends
    // the process. Judged from the text alone, never by QSettings.
    QList<int> storedValueLines(const QList<QByteArray> &allowedHeads = {}) const;

private:
    // One entry as QSettings reads it; a quoted value or a backslash may carry it over
    // several lines.
    struct Entry
    {
        int start = 0;   // first byte of the entry, after leading blanks
        int end = 0;     // one past its last byte, before the line end
        int lineEnd = 0; // one past the line end that follows it (or the end of the text)
        int equals = -1; // position of the "=", -1 for none
        bool section = false;
        bool general = false; // a key of the general section, or the header of one
        QByteArray key;
    };

    void parse();
    int lineNumber(int position) const;

    QByteArray m_text;
    QList<Entry> m_entries;
};
