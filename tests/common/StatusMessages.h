#pragma once

#include <QList>
#include <QSignalSpy>
#include <QStringList>
#include <QVariant>

namespace testing {

// The texts a spy on a showMessage(int line, QString text) signal caught for one status line,
// in the order they came.
inline QStringList messagesOn(const QSignalSpy &spy, int line)
{
    QStringList texts;
    for (const QList<QVariant> &message : spy) {
        if (message.at(0).toInt() == line)
            texts.append(message.at(1).toString());
    }
    return texts;
}

} // namespace testing
