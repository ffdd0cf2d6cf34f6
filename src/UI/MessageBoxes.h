#pragma once

#include <QString>

class QWidget;

// The window's modal boxes. Their texts are shown as plain text: several carry
// names that come from the service's pages.
namespace MessageBoxes {

void information(QWidget *parent, const QString &title, const QString &text);
void warning(QWidget *parent, const QString &title, const QString &text);
// OK and Cancel, Cancel the default; true for OK.
bool confirm(QWidget *parent, const QString &title, const QString &text);

} // namespace MessageBoxes
