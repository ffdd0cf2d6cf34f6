#include "AbstractStringAppender.h"

#include <QHash>
#include <QLocale>
#include <QReadLocker>
#include <QRegularExpression>
#include <QWriteLocker>

#include <cstring>

#include "Logger.h"

namespace {

// The short name of a function, worked out once for each signature a thread logs from: the
// regular expression costs more than the rest of a record.
QString cachedShortName(const char *function)
{
    struct Entry
    {
        QByteArray signature;
        QString name;
    };
    thread_local QHash<const char *, Entry> cache;
    const auto found = cache.constFind(function);
    // A pointer seen before may hold another text by now, unless it is a literal.
    if (found != cache.constEnd() && std::strcmp(found->signature.constData(), function) == 0)
        return found->name;
    if (cache.size() > 4096)
        cache.clear();
    Entry entry{QByteArray(function),
                AbstractStringAppender::shortFunctionName(QString::fromLatin1(function))};
    const QString name = entry.name;
    cache.insert(function, std::move(entry));
    return name;
}

void appendNumber(QString &text, int value, int digits)
{
    QChar buffer[4];
    for (int i = digits - 1; i >= 0; --i) {
        buffer[i] = QLatin1Char(char('0' + value % 10));
        value /= 10;
    }
    text.append(buffer, digits);
}

// The two formats the program and the default use, written without the locale's machinery
// where the locale writes its digits as ASCII; any other format goes through QDateTime.
QString formatTime(const QDateTime &timeStamp, const QString &format)
{
    static const bool asciiDigits = QLocale::system().zeroDigit() == QLatin1Char('0');
    static const QString timeOnly = QStringLiteral("HH:mm:ss.zzz");
    static const QString dateAndTime = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz");
    const bool withDate = format == dateAndTime;
    if (!asciiDigits || !timeStamp.isValid() || (!withDate && format != timeOnly))
        return timeStamp.toString(format);
    const QDate date = timeStamp.date();
    const QTime time = timeStamp.time();
    if (date.year() < 0 || date.year() > 9999)
        return timeStamp.toString(format);
    QString text;
    text.reserve(24);
    if (withDate) {
        appendNumber(text, date.year(), 4);
        text.append(QLatin1Char('-'));
        appendNumber(text, date.month(), 2);
        text.append(QLatin1Char('-'));
        appendNumber(text, date.day(), 2);
        text.append(QLatin1Char('T'));
    }
    appendNumber(text, time.hour(), 2);
    text.append(QLatin1Char(':'));
    appendNumber(text, time.minute(), 2);
    text.append(QLatin1Char(':'));
    appendNumber(text, time.second(), 2);
    text.append(QLatin1Char('.'));
    appendNumber(text, time.msec(), 3);
    return text;
}

} // namespace

AbstractStringAppender::AbstractStringAppender()
{
    setFormat(QStringLiteral("%t{yyyy-MM-ddTHH:mm:ss.zzz} [%-7l] <%c> %m\n"));
}

QString AbstractStringAppender::format() const
{
    QReadLocker locker(&m_formatLock);
    return m_format;
}

void AbstractStringAppender::setFormat(const QString &format)
{
    const QVector<Piece> pieces = parse(format);
    QWriteLocker locker(&m_formatLock);
    m_format = format;
    m_pieces = pieces;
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

QVector<AbstractStringAppender::Piece> AbstractStringAppender::parse(const QString &fmt)
{
    QVector<Piece> pieces;
    QString text;
    const auto flushText = [&] {
        if (!text.isEmpty())
            pieces.append({QChar(), 0, text});
        text.clear();
    };
    const int size = fmt.size();
    int i = 0;
    while (i < size) {
        const QChar ch = fmt.at(i);
        if (ch != QLatin1Char('%') || i + 1 == size) {
            text += ch;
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
            flushText();
            pieces.append({placeholder, width, dateFormat});
            break;
        }
        case 'l':
        case 'L':
        case 'F':
        case 'f':
        case 'i':
        case 'C':
        case 'c':
        case 'm':
            flushText();
            pieces.append({placeholder, width, QString()});
            break;
        case '%':
        default: {
            // Text, padded like any other field.
            const QString field = placeholder == QLatin1Char('%') ? QStringLiteral("%")
                                                                  : QLatin1Char('%') + placeholder;
            if (width == 0) {
                text += field;
            } else {
                flushText();
                pieces.append({QChar(), 0,
                               width > 0 ? field.rightJustified(width, QLatin1Char(' '))
                                         : field.leftJustified(-width, QLatin1Char(' '))});
            }
            break;
        }
        }
    }
    flushText();
    return pieces;
}

QString AbstractStringAppender::formatRecord(const QDateTime &timeStamp, int level,
                                             const char *file, int line, const char *function,
                                             const QString &message) const
{
    QVector<Piece> pieces;
    {
        QReadLocker locker(&m_formatLock);
        pieces = m_pieces;
    }
    QString result;
    result.reserve(message.size() + 64);
    for (const Piece &piece : qAsConst(pieces)) {
        if (piece.placeholder.isNull()) {
            result += piece.text;
            continue;
        }
        QString field;
        switch (piece.placeholder.unicode()) {
        case 't':
            field = formatTime(timeStamp, piece.text);
            break;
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
            const char *slash = file ? std::strrchr(file, '/') : nullptr;
            field = QString::fromLocal8Bit(slash ? slash + 1 : file);
            break;
        }
        case 'i':
            field = QString::number(line);
            break;
        case 'C':
            field = QString::fromLatin1(function);
            break;
        case 'c':
            field = function ? cachedShortName(function) : shortFunctionName(QString());
            break;
        case 'm':
            if (piece.width == 0) {
                result += message;
                continue;
            }
            field = message;
            break;
        default:
            break;
        }

        if (piece.width > 0)
            field = field.rightJustified(piece.width, QLatin1Char(' '));
        else if (piece.width < 0)
            field = field.leftJustified(-piece.width, QLatin1Char(' '));
        result += field;
    }
    return result;
}
