#include "AutoSaver.h"

#include <QMetaObject>
#include <QTimerEvent>

#include "Logger/Logger.h"

AutoSaver::AutoSaver(QObject *parent, int intervalMs)
    : QObject(parent)
    , m_interval(intervalMs > 0 ? intervalMs : kDefaultInterval)
{}

AutoSaver::~AutoSaver()
{
    if (m_timer.isActive()) {
        LOG_WARN << "AutoSaver: still active when destroyed, changes not saved.";
        m_timer.stop();
    }
}

void AutoSaver::changeOccurred()
{
    if (!m_firstChange.isValid())
        m_firstChange.start();

    if (m_firstChange.elapsed() > m_interval)
        saveIfNecessary();
    else
        m_timer.start(m_interval, this);
}

void AutoSaver::saveIfNecessary()
{
    if (!m_timer.isActive())
        return;
    m_timer.stop();
    m_firstChange.invalidate();
    if (!parent() || !QMetaObject::invokeMethod(parent(), "save", Qt::DirectConnection))
        LOG_WARN << "AutoSaver: error invoking slot save() on parent";
}

void AutoSaver::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timer.timerId())
        saveIfNecessary();
    else
        QObject::timerEvent(event);
}
