#include "ByteRate.h"

#include <QRegularExpression>

#include <cmath>

Outcome<qint64> ByteRate::parse(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return qint64(0);
    static const QRegularExpression form(QStringLiteral("^([0-9]+(?:\\.[0-9]+)?)([kKmMgG]?)$"));
    const QRegularExpressionMatch match = form.match(trimmed);
    if (!match.hasMatch()) {
        return Failure::of(Failure::Kind::Invalid,
                           QStringLiteral("\"%1\" is not a rate: a number of bytes a second, "
                                          "with K, M or G for KiB, MiB or GiB (500K, 2M)")
                               .arg(trimmed.left(40)));
    }
    const double number = match.captured(1).toDouble();
    const QChar suffix = match.captured(2).isEmpty() ? QChar() : match.captured(2).at(0).toUpper();
    const double unit = suffix == QLatin1Char('K')   ? 1024.0
                        : suffix == QLatin1Char('M') ? 1024.0 * 1024.0
                        : suffix == QLatin1Char('G') ? 1024.0 * 1024.0 * 1024.0
                                                     : 1.0;
    const double bytes = number * unit;
    if (bytes == 0)
        return qint64(0);
    if (bytes < double(kMinimum) || bytes > double(kMaximum) || !std::isfinite(bytes)) {
        return Failure::of(Failure::Kind::Invalid,
                           QStringLiteral("%1 is not a rate the program can keep: from 1K "
                                          "(1024 bytes a second) to 1024G, or 0 for no limit")
                               .arg(trimmed.left(40)));
    }
    return qint64(std::llround(bytes));
}

QString ByteRate::describe(qint64 bytesPerSecond)
{
    const auto scaled = [](double value, const char *unit) {
        const QString number = std::fmod(value, 1.0) == 0 ? QString::number(qint64(value))
                                                          : QString::number(value, 'f', 1);
        return number + QLatin1Char(' ') + QLatin1String(unit);
    };
    constexpr double kKi = 1024.0;
    if (bytesPerSecond >= kKi * kKi * kKi)
        return scaled(bytesPerSecond / (kKi * kKi * kKi), "GiB/s");
    if (bytesPerSecond >= kKi * kKi)
        return scaled(bytesPerSecond / (kKi * kKi), "MiB/s");
    if (bytesPerSecond >= kKi)
        return scaled(bytesPerSecond / kKi, "KiB/s");
    return QString::number(bytesPerSecond) + QStringLiteral(" bytes/s");
}
