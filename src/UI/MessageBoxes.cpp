#include "MessageBoxes.h"

#include <QPushButton>

namespace {

int run(QMessageBox &box, QMessageBox::StandardButton defaultButton)
{
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(defaultButton);
    return box.exec();
}

int run(QMessageBox::Icon icon, QWidget *parent, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    return run(box, defaultButton);
}

} // namespace

namespace MessageBoxes {

void information(QWidget *parent, const QString &title, const QString &text)
{
    run(QMessageBox::Information, parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void warning(QWidget *parent, const QString &title, const QString &text)
{
    run(QMessageBox::Warning, parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool confirm(QWidget *parent, const QString &title, const QString &text)
{
    return run(QMessageBox::Question, parent, title, text, QMessageBox::Ok | QMessageBox::Cancel,
               QMessageBox::Cancel) == QMessageBox::Ok;
}

QMessageBox::StandardButton
choose(QWidget *parent, const QString &title, const QString &text,
       const QList<QPair<QMessageBox::StandardButton, QString>> &buttons,
       QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    for (const auto &button : buttons)
        box.addButton(button.first)->setText(button.second);
    if (!buttons.isEmpty())
        box.setEscapeButton(box.button(buttons.last().first));
    return QMessageBox::StandardButton(run(box, defaultButton));
}

} // namespace MessageBoxes
