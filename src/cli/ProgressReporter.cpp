#include "ProgressReporter.h"

#include "Console.h"

ProgressReporter::ProgressReporter(int albums, bool terminal)
    : m_albums(albums)
    , m_terminal(terminal)
{}

void ProgressReporter::albumStarted(int number, const QString &title)
{
    m_album = number;
    if (m_terminal) {
        draw();
        return;
    }
    Console::err(tr("album %1 of %2: %3").arg(number).arg(m_albums).arg(Console::printable(title)));
}

void ProgressReporter::albumSkipped(int number, const QString &title, bool question)
{
    const QString text = question
                             ? tr("album %1 of %2: %3 asks a question before it opens; skipped")
                             : tr("album %1 of %2: %3 holds no images; skipped");
    line(text.arg(number).arg(m_albums).arg(Console::printable(title)));
}

void ProgressReporter::albumUnchanged(int number, const QString &title)
{
    line(tr("album %1 of %2: %3 holds nothing new; not read again")
             .arg(number)
             .arg(m_albums)
             .arg(Console::printable(title)));
}

void ProgressReporter::line(const QString &text)
{
    if (m_terminal && m_drawn) {
        Console::errRaw(QStringLiteral("\r\033[K"));
        m_drawn = false;
    }
    Console::err(text);
    if (m_terminal)
        draw();
}

void ProgressReporter::imagesChanged(int done, int queued)
{
    if (done == m_done && queued == m_queued)
        return;
    const bool doneChanged = done != m_done;
    m_done = done;
    m_queued = queued;
    if (m_album == 0)
        return;
    if (m_terminal)
        draw();
    else if (doneChanged && done > 0)
        Console::err(tr("images %1 of %2 (album %3 of %4)")
                         .arg(done)
                         .arg(queued)
                         .arg(m_album)
                         .arg(m_albums));
}

void ProgressReporter::finish()
{
    if (m_terminal && m_drawn)
        Console::errRaw(QStringLiteral("\n"));
    m_drawn = false;
}

void ProgressReporter::draw()
{
    const int done = qMax(m_done, 0);
    const int filled = m_queued > 0 ? kBarWidth * done / m_queued : 0;
    const QString bar =
        QString(filled, QLatin1Char('#')) + QString(kBarWidth - filled, QLatin1Char('-'));
    Console::errRaw(
        QStringLiteral("\r[") + bar + QStringLiteral("] ") +
        tr("%1/%2 images, album %3 of %4").arg(done).arg(m_queued).arg(m_album).arg(m_albums) +
        QStringLiteral("\033[K"));
    m_drawn = true;
}
