#include "ScreenshotTour.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTextStream>
#include <QTimer>

#include <functional>

#include "Download/DownloadControl.h"
#include "UI/CfgDialog.h"
#include "UI/DesktopServices.h"
#include "UI/ExportDialog.h"
#include "UI/MainWindow.h"

namespace {

constexpr QSize kWindowSize(1000, 660);

// Nothing is opened on a desktop that nobody sees (a finished download opens its folder).
class QuietDesktop final : public DesktopServices
{
public:
    bool openUrl(const QUrl &) override { return true; }
};

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        settle(50);
    }
    return true;
}

template <typename T> T *child(QObject &parent, const char *name)
{
    return parent.findChild<T *>(QLatin1String(name));
}

} // namespace

ScreenshotTour::ScreenshotTour(const QString &outputFolder, const QStringList &users)
    : m_outputFolder(outputFolder)
    , m_users(users)
{}

int ScreenshotTour::run()
{
    if (!QDir().mkpath(m_outputFolder)) {
        fail(QStringLiteral("cannot make %1").arg(m_outputFolder));
        return 1;
    }
    QuietDesktop desktop;
    DesktopServices::setInstance(&desktop);
    bool done = false;
    {
        MainWindow window;
        window.resize(kWindowSize);
        window.show();
        done = browserTab(window) && gallery(window);
    }
    done = done && dialogs();
    DesktopServices::setInstance(nullptr);
    return done ? 0 : 1;
}

bool ScreenshotTour::browserTab(MainWindow &window)
{
    // The site's home page is shown and the corner lists the users the page names.
    auto *detected = child<QComboBox>(window, "comboDetectedUsers");
    if (!detected ||
        !waitUntil([detected] { return detected->isVisible() && detected->count() > 0; }, 30000))
        return fail(QStringLiteral("the browser tab detected no users"));
    // Pictures of the page arrive after the page itself.
    settle(1500);
    return save(&window, QStringLiteral("browser.png"));
}

bool ScreenshotTour::listAlbums(MainWindow &window, const QString &user)
{
    auto *users = child<QComboBox>(window, "comboWeiboUser");
    auto *getAlbums = child<QPushButton>(window, "btnGetAlbum");
    auto *albums = child<QListWidget>(window, "listAlbum");
    users->setEditText(user);
    getAlbums->click();
    if (!waitUntil([getAlbums, albums] { return getAlbums->isEnabled() && albums->count() > 0; },
                   60000))
        return fail(QStringLiteral("the albums of %1 were not listed").arg(user));
    return true;
}

bool ScreenshotTour::gallery(MainWindow &window)
{
    child<QTabWidget>(window, "tabWidget")->setCurrentIndex(1);
    // The others first, so that the one downloaded is on top of the recent users.
    for (int i = m_users.size() - 1; i >= 0; --i) {
        if (!listAlbums(window, m_users[i]))
            return false;
    }
    child<QCheckBox>(window, "chkSelAll")->setChecked(true);
    child<QPushButton>(window, "btnStart")->click();

    // Well into the first album, with every status line filled.
    auto *progress = child<QProgressBar>(window, "progressRun");
    auto *imageLine = child<QLabel>(window, "messageLabel2");
    const bool running = waitUntil(
        [progress, imageLine] {
            return progress->isVisible() && progress->maximum() >= 10 &&
                   progress->value() >= progress->maximum() / 3 && !imageLine->text().isEmpty();
        },
        60000);
    if (!running)
        return fail(QStringLiteral("the download did not get under way"));
    settle(200);
    const bool saved = save(&window, QStringLiteral("gallery.png"));

    child<QPushButton>(window, "btnStop")->click();
    DownloadControl *download = window.downloadControl();
    if (!waitUntil([download] { return !download->isRunning(); }, 30000))
        return fail(QStringLiteral("the download did not stop"));
    return saved;
}

bool ScreenshotTour::dialogs()
{
    CfgDialog settings;
    settings.show();
    settle(300);
    if (!save(&settings, QStringLiteral("settings.png")))
        return false;
    settings.reject();

    ExportDialog exportDialog;
    exportDialog.show();
    settle(300);
    const bool saved = save(&exportDialog, QStringLiteral("export.png"));
    exportDialog.reject();
    return saved;
}

bool ScreenshotTour::save(QWidget *widget, const QString &name)
{
    const QString path = QDir(m_outputFolder).filePath(name);
    const QPixmap picture = widget->grab();
    if (picture.isNull() || !picture.save(path, "PNG"))
        return fail(QStringLiteral("cannot write %1").arg(path));
    QTextStream(stdout) << "screenshots: " << path << " (" << picture.width() << " x "
                        << picture.height() << ")\n";
    return true;
}

bool ScreenshotTour::fail(const QString &what)
{
    QTextStream(stderr) << "screenshots: " << what << '\n';
    return false;
}
