#pragma once

#include <QObject>
#include <QStringList>

class MainWindow;
class QWidget;

// Drives the real window and dialogs through their widgets as a user would, against a demo
// site that is already running, and saves what they show as PNG files: the browser tab on the
// site's home page, the gallery during a download, the settings and the export dialog.
// Runs on the GUI thread, waiting in local event loops.
class ScreenshotTour final : public QObject
{
    Q_OBJECT

public:
    // users: the first is downloaded, the others only listed (so that the export dialog
    // shows several).
    ScreenshotTour(const QString &outputFolder, const QStringList &users);

    // 0 when every picture was saved; otherwise 1, with a line on standard error.
    int run();

private:
    Q_DISABLE_COPY(ScreenshotTour)

    bool browserTab(MainWindow &window);
    bool gallery(MainWindow &window);
    bool dialogs();
    bool listAlbums(MainWindow &window, const QString &user);
    bool save(QWidget *widget, const QString &name);
    bool fail(const QString &what);

    QString m_outputFolder;
    QStringList m_users;
};
