#pragma once

#include <QList>
#include <QMessageBox>
#include <QPair>
#include <QString>

class QWidget;

// The window's modal boxes. Their texts are shown as plain text: several carry
// names that come from the service's pages.
namespace MessageBoxes {

void information(QWidget *parent, const QString &title, const QString &text);
void warning(QWidget *parent, const QString &title, const QString &text);
// OK and Cancel, Cancel the default; true for OK.
bool confirm(QWidget *parent, const QString &title, const QString &text);
// Buttons of one's own wording, each on a standard button; the one pressed (the escape
// button, the last one, when the box is closed otherwise).
QMessageBox::StandardButton
choose(QWidget *parent, const QString &title, const QString &text,
       const QList<QPair<QMessageBox::StandardButton, QString>> &buttons,
       QMessageBox::StandardButton defaultButton);

} // namespace MessageBoxes
