#pragma once

#include <QObject>
#include <QString>

#include "Common/Records.h"
#include "Common/RunTarget.h"
#include "Download/RunSummary.h"

class CoverControl;
class DownloadControl;

// The window's update of every recorded user: for each in turn, its album list through the
// cover control, then a download of all its albums through the download control (albums
// that hold nothing new are passed over there), adding up what the downloads did. A user
// whose list cannot be read is counted and the next one runs. The controls are the window's
// own; while the batch runs, their ends are the batch's. GUI thread.
class UserBatch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(UserBatch)

public:
    UserBatch(CoverControl *covers, DownloadControl *download, QObject *parent = nullptr);
    ~UserBatch() override;

    void start(const WeiboUserVector &users);
    // Stops the user under way (its list, or its download as the stop button stops one);
    // no further user starts. stopped() follows.
    void stop();
    bool isRunning() const { return m_running; }

    // The user under way, from 1, and how many there are.
    int userNumber() const { return m_next; }
    int userCount() const { return m_users.size(); }
    WeiboUser currentUser() const { return m_users.value(m_next - 1); }
    // What the users' downloads did so far, and the users whose list could not be read.
    const RunSummary &total() const { return m_total; }
    int usersFailed() const { return m_usersFailed; }
    // The batch ended because the album list said the visitor is not signed in: every other
    // user's list would say the same.
    bool endedSignedOut() const { return m_signedOut; }

    // The batch's closing text: users, of which failed, then the downloads' closing text
    // over their total.
    QString closingText() const;
    // Line 0 as a user begins: "正在更新用户 2/14：ID @nickname".
    QString userText() const;
    // What goes before the controls' texts on line 0 while the batch runs: "用户 2/14".
    QString userMark() const;

signals:
    // A user begins: its list is read now.
    void userStarted(int number, int count, const WeiboUser &user);
    void userFailed(int number, const WeiboUser &user);
    void finished();
    void stopped();

private:
    void startNext();
    void listRead(bool result);
    void downloadEnded();
    void downloadStopped();
    void end(bool wasStopped);

    CoverControl *m_covers;
    DownloadControl *m_download;
    WeiboUserVector m_users;
    // The user under way.
    RunTarget m_target;
    int m_next = 0;
    bool m_running = false;
    bool m_readingList = false;
    bool m_downloading = false;
    bool m_signedOut = false;
    RunSummary m_total;
    int m_usersFailed = 0;
};
