#include "FileNames.h"

#include <QFile>
#include <QTextBoundaryFinder>

#include "Common/FormatCharacters.h"

namespace {

const QChar kReplacement = QLatin1Char('_');

bool isUnsafe(QChar c)
{
    // Slashes of both kinds: the name may travel to a Windows file system too.
    if (c == QLatin1Char('/') || c == QLatin1Char('\\'))
        return true;
    if (c.category() == QChar::Other_Control)
        return true;
    return false;
}

bool onlyDots(const QString &name)
{
    for (const QChar c : name) {
        if (c != QLatin1Char('.'))
            return false;
    }
    return true;
}

QString cleaned(const QString &name)
{
    QString result;
    result.reserve(name.size());
    for (int i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            result.append(c);
            result.append(name.at(++i));
        } else if (c.isSurrogate() || isUnsafe(c)) {
            // A lone surrogate has no encoding and would turn into '?' on disk.
            result.append(kReplacement);
        } else {
            result.append(c);
        }
    }
    return result;
}

// Keeps whole characters (grapheme clusters) while the encoded name fits.
QString cutToBytes(const QString &name, int maxBytes)
{
    if (QFile::encodeName(name).size() <= maxBytes)
        return name;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    int kept = 0;
    int bytes = 0;
    for (int end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary()) {
        const int size = QFile::encodeName(name.mid(kept, end - kept)).size();
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        kept = end;
    }
    return name.left(kept);
}

} // namespace

QString safeFileName(const QString &name, const QString &fallback, int maxBytes)
{
    // Invisible characters go before anything is judged: a name of nothing but them is empty.
    const QString result = cutToBytes(cleaned(withoutInvisibleFormatCharacters(name)), maxBytes);
    if (result.isEmpty() || onlyDots(result))
        return fallback;
    return result;
}
