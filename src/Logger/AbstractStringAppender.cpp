#include "AbstractStringAppender.h"

#include <QReadLocker>
#include <QRegularExpression>
#include <QWriteLocker>

#include "Logger.h"

AbstractStringAppender::AbstractStringAppender()
    : m_format(QStringLiteral("%t{yyyy-MM-ddTHH:mm:ss.zzz} [%-7l] <%c> %m\n"))
{}

QString AbstractStringAppender::format() const
{
    QReadLocker locker(&m_formatLock);
    return m_format;
}

void AbstractStringAppender::setFormat(const QString &format)
{
    QWriteLocker locker(&m_formatLock);
    m_format = format;
}

QString AbstractStringAppender::shortFunctionName(const QString &signature)
{
    // GCC prints constructors and destructors without a return type, so the
    // part before the name may be empty.
    static const QRegularExpression pattern(
        QStringLiteral("^(?:.+\\s)?((?:[\\w\\d]+::)+)?([\\w\\d\\<\\>~]+)(?:\\(.*\\)).*$"));
    const QRegularExpressionMatch match = pattern.match(signature);
    if (!match.hasMatch())
        return signature;
    return match.captured(1) + match.captured(2);
}

QString AbstractStringAppender::formatRecord(const QDateTime &timeStamp, int level,
                                             const char *file, int line, const char *function,
                                             const QString &message) const
{
    const QString fmt = format();
    QString result;
    const int size = fmt.size();
    int i = 0;
    while (i < size) {
        const QChar ch = fmt.at(i);
        if (ch != QLatin1Char('%') || i + 1 == size) {
            result += ch;
            ++i;
            continue;
        }
        ++i; // past '%'

        int width = 0;
        if (fmt.at(i).isDigit() || fmt.at(i) == QLatin1Char('-')) {
            int end = i + 1;
            while (end < size && fmt.at(end).isDigit())
                ++end;
            width = fmt.mid(i, end - i).toInt();
            i = end;
        }
        if (i >= size) {
            // The width ran to the end of the format: keep what was written.
            break;
        }

        const QChar placeholder = fmt.at(i++);
        QString field;
        switch (placeholder.unicode()) {
        case 't': {
            QString dateFormat = QStringLiteral("HH:mm:ss.zzz");
            if (i < size && fmt.at(i) == QLatin1Char('{')) {
                const int close = fmt.indexOf(QLatin1Char('}'), i + 2);
                if (close != -1) {
                    dateFormat = fmt.mid(i + 1, close - i - 1);
                    i = close + 1;
                }
            }
            field = timeStamp.toString(dateFormat);
            break;
        }
        case 'l':
            field = Logger::levelName(level);
            break;
        case 'L':
            field = Logger::levelName(level).toUpper();
            break;
        case 'F':
            field = QString::fromLocal8Bit(file);
            break;
        case 'f': {
            const QString path = QString::fromLocal8Bit(file);
            field = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
            break;
        }
        case 'i':
            field = QString::number(line);
            break;
        case 'C':
            field = QString::fromLatin1(function);
            break;
        case 'c':
            field = shortFunctionName(QString::fromLatin1(function));
            break;
        case 'm':
            field = message;
            break;
        case '%':
            field = QStringLiteral("%");
            break;
        default:
            field = QLatin1Char('%') + placeholder;
            break;
        }

        if (width > 0)
            field = field.rightJustified(width, QLatin1Char(' '));
        else if (width < 0)
            field = field.leftJustified(-width, QLatin1Char(' '));
        result += field;
    }
    return result;
}
