#pragma once

#include <QObject>
#include <QThread>

#include "Common/Records.h"
#include "XmlDownload.h"

// The once-a-run look at the maker's version file. Owns the thread on which the
// download runs; announces what the file says by newVersion(), without judging
// whether it is newer.
class VersionChecker final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(VersionChecker)

public:
    explicit VersionChecker(QObject *parent = nullptr);
    ~VersionChecker() override;

    // Fetches the version file from the maker's site once; later calls do nothing.
    void start();
    bool isRunning() const { return m_thread.isRunning(); }
    bool hasStarted() const { return m_started; }
    // For tests: tuning before start(), the outcome after it.
    XmlDownload *download() { return &m_download; }
    QThread *thread() { return &m_thread; }

signals:
    void newVersion(VersionFormat version);

public slots:
    void finishParse(bool result);

private:
    QThread m_thread;
    XmlDownload m_download;
    bool m_started = false;
};
