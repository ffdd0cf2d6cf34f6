#pragma once

#include <QMainWindow>
#include <QVector>

#include <memory>

#include "Common/Records.h"
#include "Download/RunProgress.h"
#include "version/VersionChecker.h"

class CoverControl;
class DownloadControl;
class RunLock;
class NavigatorView;
class QComboBox;
class QLabel;
class QListWidgetItem;
class QProgressBar;
class QToolBar;
class QPushButton;
class QTimer;
class StatusLabel;
class UserBatch;

namespace Ui {
class MainWindow;
}

// The program's window: the browser tab in which the user signs in, and the
// gallery tab in which a user's albums are listed, ticked and downloaded. Wires
// the browser tab, the cover and download controls, the recent-user list, the
// dialogs and the version notice together; everything runs on the GUI thread.
class MainWindow final : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr int kRecentUsersLoadDelay = 3000;

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Warnings of the start-up (an unreadable config.ini or database kept aside):
    // all of them in one box, once, after the window is up.
    void showStartupWarning(const QString &text);
    // The same for what Config and the database found, in the window's language.
    void showStartupProblems();

    NavigatorView *browserView() const { return m_browserView; }
    CoverControl *coverControl() const { return m_coverControl; }
    DownloadControl *downloadControl() const { return m_downloadControl; }
    UserBatch *userBatch() const { return m_userBatch; }
    VersionChecker *versionChecker() { return &m_versionChecker; }
    const QVector<RemoteAlbum> &albums() const { return m_albums; }

    // How long after start the newest recent user's albums load by themselves;
    // tests shorten it. Applies to windows made afterwards.
    static void setRecentUsersLoadDelay(int msec);

signals:
    void showMessage(int index, const QString &msg);

public slots:
    void slotDetectWeiboUsers(const WeiboUserSet &users);
    void btnAddUserClicked();
    void comboAlbumActivated(int index);
    void finishedGetCover(bool result);
    void finishedGetImages(bool result);
    void stoppedGetImages(bool result);
    void receiveMessage(int index, const QString &msg);
    void clearMessage(int index);
    void slotNetworkConnected();
    void slotNewVersion(const VersionFormat &version);
    // SIGTERM and SIGINT: the dialogs that are open go first (nobody is there
    // to answer them), then the window closes as its close button closes it.
    void closeForExit();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void on_btnGetAlbum_clicked();
    void on_listAlbum_itemPressed(QListWidgetItem *item);
    void on_chkSelAll_stateChanged(int arg);
    void on_btnStart_clicked();
    void on_btnStop_clicked();
    void on_actionSettings_triggered();
    void on_actionExport_triggered();
    void on_actionOpenDir_triggered();
    void on_actionUpdateAll_triggered();
    void on_actionImportCookies_triggered();
    void on_actionHelp_triggered();
    void on_actionEmail_triggered();

private:
    Q_DISABLE_COPY(MainWindow)

    void createCornerWidget();
    void createStatusBar();
    void setProgressShown(bool shown);
    void fitLines();
    void setUpAlbumList();
    // The recent users as the database lists them, newest on top; the list's field keeps its
    // text.
    void fillRecentUsers();
    // Only "ID @nickname" entries of a service ID go in; anything else is refused.
    void addRecentUser(const QString &id, const QString &nicky);
    void moveRecentUserToTop(int index);
    void userFieldReturnPressed();
    // After the export dialog: a user whose records are gone is no longer the one shown.
    void recordsMayHaveChanged();
    void forgetCurrentUser();
    // The desktop opens url, or the user is told what to open by hand.
    void openOnDesktop(const QUrl &url);
    // The current user's folder when there is one, else the save folder.
    QString downloadFolder() const;
    // The configured save folder is there, or the user has made it or chosen another; false
    // when the download must not start.
    bool ensureSaveFolder();
    bool refuseWhileDownloading();
    void setButtons(bool getAlbum, bool start, bool stop);
    void showProgress(const RunProgress &progress);
    void hideProgress();
    bool isDownloading() const;
    bool lockForRun();
    void runEnded();
    void batchUserStarted();
    void batchFinished();
    void batchStopped();
    // A proxy failed a request: the run line says which at once, the page line once the fetch
    // or the run has ended.
    void proxyFailed(const QString &text);
    void showProxyFailure();

    std::unique_ptr<Ui::MainWindow> ui;
    NavigatorView *m_browserView = nullptr;
    QLabel *m_labelDetect = nullptr;
    QComboBox *m_comboDetectedUsers = nullptr;
    QPushButton *m_btnAddUser = nullptr;
    StatusLabel *m_messageLabels[3] = {};
    QProgressBar *m_progress = nullptr;
    QToolBar *m_progressToolBar = nullptr;
    QAction *m_progressAction = nullptr;
    bool m_linesShareEqually = false;
    QTimer *m_recentUsersTimer = nullptr;
    CoverControl *m_coverControl = nullptr;
    DownloadControl *m_downloadControl = nullptr;
    UserBatch *m_userBatch = nullptr;
    QVector<RemoteAlbum> m_albums;
    VersionChecker m_versionChecker;
    // Held from the start of a download to its end: no other run of this program
    // may use the working folder or the save folder meanwhile.
    std::unique_ptr<RunLock> m_runLock;

    // The users the corner lists; a report of the same IDs leaves the choice alone.
    WeiboUserSet m_detectedUsers;
    // Return in the ID field asks for that user even when it is already on top.
    bool m_returnInUserField = false;
    bool m_versionNoticeShown = false;
    QStringList m_startupWarnings;
    bool m_startupWarningShown = false;
    // The last proxy failure since the album list or the run began.
    QString m_proxyFailure;
};
