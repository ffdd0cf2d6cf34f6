#pragma once

#include <QString>

// Characters that change how the text around them is shown without showing themselves: the
// bidirectional controls (U+202A-U+202E, U+2066-U+2069, U+200E, U+200F) and every other
// invisible format character (Unicode category Cf: U+200B, U+FEFF, U+00AD, tag characters).
// Text from a web page that names a file or reaches a terminal loses them, so that it reads as
// what it holds: "holiday\u202egpj.exe" would otherwise show as "holidayexe.jpg".
bool isInvisibleFormatCharacter(char32_t codePoint);

// text without those characters; everything else, lone surrogates included, is kept as it is.
QString withoutInvisibleFormatCharacters(const QString &text);
