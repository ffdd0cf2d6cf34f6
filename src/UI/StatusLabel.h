#pragma once

#include <QLabel>
#include <QTextDocument>

// One line of the status bar: a rich-text message on one line, cut with "…" where it does not
// fit, the whole message in the tool tip. What it asks of the layout does not depend on the
// message, so that a long one never widens the window and the lines keep their widths.
class StatusLabel final : public QLabel
{
    Q_OBJECT

public:
    explicit StatusLabel(QWidget *parent = nullptr);

    // The message in full (text() keeps it); an empty one clears the line.
    void setMessage(const QString &message);
    bool isElided() const { return m_elided; }
    // What is painted: the message, or its start with "…".
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    Q_DISABLE_COPY(StatusLabel)

    void relayout();

    QTextDocument m_shown;
    bool m_elided = false;
};
