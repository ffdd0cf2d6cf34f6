#pragma once

#include <QCoreApplication>
#include <QString>

// Shows how far a download has come on standard error: a bar redrawn in place on
// a terminal, plain lines otherwise (a log file, a pipe).
class ProgressReporter final
{
    Q_DECLARE_TR_FUNCTIONS(ProgressReporter)

public:
    ProgressReporter(int albums, bool terminal);

    void albumStarted(int number, const QString &title);
    void albumSkipped(int number, const QString &title, bool question);
    void albumUnchanged(int number, const QString &title);
    void imagesChanged(int done, int queued);
    // Ends the bar's line so that what follows starts on a line of its own.
    void finish();

    static constexpr int kBarWidth = 30;

private:
    void draw();
    // A line of its own between redraws of the bar.
    void line(const QString &text);

    int m_albums;
    bool m_terminal;
    int m_album = 0;
    int m_done = -1;
    int m_queued = 0;
    bool m_drawn = false;
};
