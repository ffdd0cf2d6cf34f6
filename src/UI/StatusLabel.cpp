#include "StatusLabel.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextLayout>

#include <memory>

namespace {

constexpr int kSidePadding = 3;

void prepare(QTextDocument &document, const QFont &font, int width)
{
    document.setDefaultFont(font);
    document.setDocumentMargin(0);
    QTextOption option;
    // Chinese breaks between any two characters; a long address or path between any two too.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(option);
    document.setTextWidth(qMax(width, 1));
}

int lineCount(QTextDocument &document)
{
    // Laid out first.
    document.documentLayout()->documentSize();
    int lines = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        lines += block.layout() ? block.layout()->lineCount() : 1;
    return qMax(lines, 1);
}

// The document's first characters characters, then "…" in the format of the last one kept.
void cutAfter(QTextDocument &document, int characters)
{
    QTextCursor cursor(&document);
    cursor.setPosition(characters);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.insertText(QString(QChar(0x2026)));
}

} // namespace

StatusLabel::StatusLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::RichText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    prepare(m_shown, font(), 1);
}

void StatusLabel::setMessage(const QString &message)
{
    if (message == text())
        return;
    setText(message);
    if (message.isEmpty() && m_heldLines > 1) {
        m_heldLines = 1;
        updateGeometry();
    }
    relayout();
    update();
}

QString StatusLabel::shownText() const
{
    return m_shown.toPlainText();
}

int StatusLabel::lineHeight() const
{
    return QFontMetrics(font()).lineSpacing();
}

QSize StatusLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int frame = frameWidth() * 2;
    return QSize(metrics.averageCharWidth() * 12 + frame + 2 * kSidePadding,
                 qMax(metrics.height(), m_heldLines * lineHeight()) + frame + 2);
}

QSize StatusLabel::minimumSizeHint() const
{
    return QSize(frameWidth() * 2 + 2 * kSidePadding, sizeHint().height());
}

void StatusLabel::relayout()
{
    const int room = contentsRect().width() - 2 * kSidePadding;
    prepare(m_shown, font(), room);
    m_shown.setHtml(text());
    m_elided = !text().isEmpty() && lineCount(m_shown) > kMaxLines;
    if (m_elided) {
        // The longest start of the message that fits in the lines with "…" after it.
        const std::unique_ptr<QTextDocument> full(m_shown.clone());
        int low = 0;
        int high = full->characterCount() - 1;
        while (low < high) {
            const int middle = (low + high + 1) / 2;
            const std::unique_ptr<QTextDocument> trial(full->clone());
            prepare(*trial, font(), room);
            cutAfter(*trial, middle);
            if (lineCount(*trial) <= kMaxLines)
                low = middle;
            else
                high = middle - 1;
        }
        cutAfter(m_shown, low);
    }
    m_shownLines = text().isEmpty() ? 1 : lineCount(m_shown);
    if (m_shownLines > m_heldLines) {
        m_heldLines = m_shownLines;
        updateGeometry();
    }
    // Plain text: the tool tip would read markup from the service's titles.
    setToolTip(m_elided ? QTextDocumentFragment::fromHtml(text()).toPlainText() : QString());
}

void StatusLabel::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    QPainter painter(this);
    drawFrame(&painter);
    const QRect room = contentsRect().adjusted(kSidePadding, 0, -kSidePadding, 0);
    painter.setClipRect(room);
    const qreal top = room.top() + (room.height() - m_shown.size().height()) / 2;
    painter.translate(room.left(), top);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.palette.setColor(QPalette::Text, palette().color(foregroundRole()));
    m_shown.documentLayout()->draw(&painter, context);
}

void StatusLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    relayout();
}

void StatusLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        relayout();
}
