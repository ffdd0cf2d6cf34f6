#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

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
    // Appends each ID not yet listed.
    void add(const QString &id);
    void add(const QStringList &ids);
    // Reads a --users file from device; name is how the problems name it ("-" for standard
    // input reads as "standard input").
    void read(QIODevice &device, const QString &name);
    // Opens path ("-": standard input) and reads it, naming it as given; false, and why in
    // *error, when it cannot be read.
    bool readFile(const QString &path, const QString &given, QString *error);

    QStringList ids() const { return m_ids; }
    bool isEmpty() const { return m_ids.isEmpty(); }
    // The lines skipped, one message each ("users.txt:3: not a user ID (ten digits): abc; line
    // skipped").
    QStringList problems() const { return m_problems; }

private:
    QStringList m_ids;
    QStringList m_problems;
};
