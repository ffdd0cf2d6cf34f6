#include "FormatCharacters.h"

bool isInvisibleFormatCharacter(char32_t codePoint)
{
    // Named on their own as well: they are the ones that reorder what is shown, and they must
    // go whatever the Unicode tables of the Qt at hand say.
    const bool directional = codePoint == 0x200e || codePoint == 0x200f ||
                             (codePoint >= 0x202a && codePoint <= 0x202e) ||
                             (codePoint >= 0x2066 && codePoint <= 0x2069) || codePoint == 0x061c;
    return directional || QChar::category(uint(codePoint)) == QChar::Other_Format;
}

QString withoutInvisibleFormatCharacters(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            const char32_t codePoint = QChar::surrogateToUcs4(c, text.at(i + 1));
            if (!isInvisibleFormatCharacter(codePoint)) {
                result.append(c);
                result.append(text.at(i + 1));
            }
            ++i;
        } else if (!isInvisibleFormatCharacter(c.unicode())) {
            result.append(c);
        }
    }
    return result;
}
