#include "VersionChecker.h"

#include "Logger/Logger.h"

VersionChecker::VersionChecker(QObject *parent)
    : QObject(parent)
{
    m_thread.setObjectName(QStringLiteral("VersionCheck"));
    m_download.moveToThread(&m_thread);
    connect(&m_thread, &QThread::started, &m_download, &XmlDownload::startDownload);
    connect(&m_download, &XmlDownload::finished, &m_thread, &QThread::quit);
    connect(&m_download, &XmlDownload::finished, this, &VersionChecker::finishParse,
            Qt::QueuedConnection);
    connect(&m_thread, &QThread::finished, &m_download, &XmlDownload::slotThreadFinished,
            Qt::DirectConnection);
}

VersionChecker::~VersionChecker()
{
    // A check still under way when the program ends is dropped.
    m_thread.quit();
    m_thread.wait();
}

void VersionChecker::start()
{
    if (m_started)
        return;
    m_started = true;
    if (m_download.url().isEmpty())
        m_download.setUrl(XmlDownload::versionUrl());
    LOG_TRACE << "Version check:" << m_download.url().toString();
    m_thread.start(QThread::InheritPriority);
}

void VersionChecker::finishParse(bool result)
{
    if (!result)
        return;
    VersionFormat version;
    m_download.getVersion(version);
    emit newVersion(version);
}
