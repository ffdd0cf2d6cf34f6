#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include "Common/Outcome.h"

class QIODevice;

// The users of a run: the IDs given as arguments, then those of a --users file, then the
// recorded ones, each once, in that order. A file holds one ID a line: what follows the ID
// (after a space or a #) and lines whose first character other than a space is # are comments,
// blank lines are skipped, and any other line is a problem, named by its line number, and
// skipped.
class UserList final
{
    Q_DECLARE_TR_FUNCTIONS(UserList)

public:
    // Far more than a list of users holds (some 95,000 IDs): a file that is larger is of another
    // kind (a device, a disk image, a log) and is refused unread.
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;
    // The bad lines named one by one; those after them are counted in one more line.
    static constexpr int kNamedProblems = 5;
    // How much of a bad line its message quotes.
    static constexpr int kQuotedCharacters = 60;

    // Appends each ID not yet listed.
    void add(const QString &id);
    void add(const QStringList &ids);
    // Reads a --users file from device; name is how the messages name it ("-" for standard
    // input reads as "standard input"). Fails, taking nothing, when it is larger than
    // kMaxFileBytes.
    Outcome<void> read(QIODevice &device, const QString &name);
    // Opens path ("-": standard input) and reads it, naming it as given.
    Outcome<void> readFile(const QString &path, const QString &given);

    QStringList ids() const { return m_ids; }
    bool isEmpty() const { return m_ids.isEmpty(); }
    // The lines skipped: the first kNamedProblems one message each ("users.txt:3: not a user ID
    // (ten digits): abc; line skipped"), then one message with the count of all of them.
    QStringList problems() const { return m_problems; }

private:
    QStringList m_ids;
    QStringList m_problems;
};
