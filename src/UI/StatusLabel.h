#pragma once

#include <QLabel>
#include <QTextDocument>

// One line of the status bar: a rich-text message that wraps onto as many as kMaxLines lines
// where it does not fit on one, cut with "…" only beyond those, with the whole message in the
// tool tip then. Its width does not depend on the message, so that a long one never widens the
// window and the lines keep their widths; its height grows with the lines a message takes, and
// stays grown until the line is cleared, so that the bar does not jump while a run's messages
// come and go.
class StatusLabel final : public QLabel
{
    Q_OBJECT

public:
    static constexpr int kMaxLines = 3;

    explicit StatusLabel(QWidget *parent = nullptr);

    // The message in full (text() keeps it); an empty one clears the line.
    void setMessage(const QString &message);
    bool isElided() const { return m_elided; }
    // What is painted: the message, or its start with "…".
    QString shownText() const;
    // The lines the message takes as painted.
    int shownLines() const { return m_shownLines; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    Q_DISABLE_COPY(StatusLabel)

    void relayout();
    int lineHeight() const;

    QTextDocument m_shown;
    bool m_elided = false;
    int m_shownLines = 1;
    // The lines the label asks the layout for: the most a message has taken since the line
    // was last cleared.
    int m_heldLines = 1;
};
