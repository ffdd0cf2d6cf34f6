#include "AutoSaver.h"

#include <QMetaMethod>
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
    if (!invokeSave()) {
        // Nothing else may change for the rest of the run, so the saver itself must come
        // back to changes that did not reach the disk.
        LOG_WARN << "AutoSaver: save failed, trying again in" << m_interval << "ms";
        m_firstChange.start();
        m_timer.start(m_interval, this);
    }
}

bool AutoSaver::invokeSave()
{
    QObject *owner = parent();
    const int index = owner ? owner->metaObject()->indexOfMethod("save()") : -1;
    if (index < 0) {
        // Retrying cannot make a missing slot appear; the failure is only reported.
        LOG_WARN << "AutoSaver: error invoking slot save() on parent";
        return true;
    }
    const QMetaMethod method = owner->metaObject()->method(index);
    if (method.returnType() != QMetaType::Bool)
        return method.invoke(owner, Qt::DirectConnection);
    bool saved = false;
    return method.invoke(owner, Qt::DirectConnection, Q_RETURN_ARG(bool, saved)) && saved;
}

void AutoSaver::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timer.timerId())
        saveIfNecessary();
    else
        QObject::timerEvent(event);
}
