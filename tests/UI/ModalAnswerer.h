#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>

namespace testing {

// What a modal box showed before it was answered.
struct SeenBox
{
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Answers the modal windows a test causes, one after another, in the order they
// are queued: a message box by the button given, any other modal window by a
// function that must close it. Polls for them from the event loop that the
// modal window runs. A modal window nobody expects is closed after a second and
// noted, so that a fault shows as a failure rather than a hang.
class ModalAnswerer final : public QObject
{
public:
    ModalAnswerer()
    {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::poll);
        m_timer.start();
    }

    void answerBox(QMessageBox::StandardButton button)
    {
        m_answers.push_back([this, button](QWidget *widget) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (!box)
                return false;
            SeenBox seen;
            seen.title = box->windowTitle();
            seen.text = box->text();
            seen.format = box->textFormat();
            seen.buttons = box->standardButtons();
            seen.defaultButton = box->standardButton(box->defaultButton());
            m_seen.append(seen);
            if (QAbstractButton *pressed = box->button(button))
                pressed->click();
            else
                box->reject();
            return true;
        });
    }

    // fn gets the modal window and must close it; false: not the one expected.
    void answerWindow(std::function<bool(QWidget *)> fn) { m_answers.push_back(std::move(fn)); }

    const QList<SeenBox> &seen() const { return m_seen; }
    // Titles of modal windows that no queued answer took.
    const QStringList &unexpected() const { return m_unexpected; }
    bool allAnswered() const { return m_answers.empty(); }
    void clear()
    {
        m_answers.clear();
        m_seen.clear();
        m_unexpected.clear();
    }

private:
    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) {
            m_waited = 0;
            return;
        }
        if (!m_answers.empty() && m_answers.front()(modal)) {
            m_answers.pop_front();
            m_waited = 0;
            return;
        }
        if (++m_waited < kPatience)
            return;
        m_waited = 0;
        m_unexpected.append(modal->windowTitle());
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
    }

    static constexpr int kPatience = 200;

    QTimer m_timer;
    std::deque<std::function<bool(QWidget *)>> m_answers;
    QList<SeenBox> m_seen;
    QStringList m_unexpected;
    int m_waited = 0;
};

} // namespace testing
