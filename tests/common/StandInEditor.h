#pragma once

#include <QFile>
#include <QString>

namespace testing {

// Writes a stand-in for the text editor into folder: it notes the file it was given in
// "<editor>.called", written whole at once so that a test polling for it never reads half.
// Returns the editor's path, or nothing when it cannot be written.
inline QString writeStandInEditor(const QString &folder)
{
    const QString script = folder + QStringLiteral("/editor.sh");
    QFile::remove(script + QStringLiteral(".called"));
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write("#!/bin/sh\nprintf '%s' \"$1\" > \"$0.called.tmp\" && mv \"$0.called.tmp\" "
               "\"$0.called\"\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return script;
}

} // namespace testing
