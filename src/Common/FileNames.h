#pragma once

#include <QString>

// Turns outside text (a nickname, an album title) into one file-name component
// that stays inside the folder it is joined to: no separators, no "." or "..",
// no control characters, no direction controls or other invisible format
// characters (dropped, see FormatCharacters.h), and at most maxBytes bytes in the
// file-system encoding, cut between characters. A name with nothing usable left
// gives fallback, which the caller chooses and which must itself be safe.
QString safeFileName(const QString &name, const QString &fallback = QStringLiteral("_"),
                     int maxBytes = 255);
