#pragma once

#include <QSet>
#include <QString>

// The names in album folders: those an album's walk found in its folder when it began, and those
// this process's workers have given or found taken since. A name that is in neither cannot be a
// file of the folder unless someone other than this program made it meanwhile (the run lock keeps
// other runs out), so the worker placing an image need not ask the file system who owns it: it
// takes the name with a link or rename that never replaces anything, and looks closer only when
// that finds the name taken after all. Shared by the album control, which offers an album's
// names, and the image workers; safe to use from any thread.
class TakenNames final
{
public:
    // The names of folder from now on, replacing what was offered for it before; an empty set
    // is an empty folder.
    static void offer(const QString &folder, const QSet<QString> &names);
    // Nothing is known of folder any more.
    static void withdraw(const QString &folder);
    // False only when folder is offered and name has been neither in it nor added since.
    static bool mayBeTaken(const QString &folder, const QString &name);
    // A name of folder given or found taken since it was offered.
    static void add(const QString &folder, const QString &name);

private:
    TakenNames() = delete;
};
