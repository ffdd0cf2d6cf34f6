#pragma once

#include <QReadWriteLock>
#include <QVector>

#include "AbstractAppender.h"

// An appender that formats records with a small placeholder language:
// %t{date format}, %l, %L, %F, %f, %i, %C, %c, %m and %%, each with an optional
// field width ("%-7l" pads on the right, "%5i" on the left).
class AbstractStringAppender : public AbstractAppender
{
public:
    AbstractStringAppender();

    QString format() const;
    void setFormat(const QString &format);

    QString formatRecord(const QDateTime &timeStamp, int level, const char *file, int line,
                         const char *function, const QString &message) const;

    // "void Foo::bar(int)" becomes "Foo::bar".
    static QString shortFunctionName(const QString &signature);

private:
    // The format read once, when it is set: text to copy and placeholders to fill.
    struct Piece
    {
        QChar placeholder; // null: text is copied as it is
        int width = 0;
        QString text; // the text, or the date format of %t
    };
    static QVector<Piece> parse(const QString &format);

    QString m_format;
    QVector<Piece> m_pieces;
    mutable QReadWriteLock m_formatLock;
};
