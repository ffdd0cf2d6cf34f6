#pragma once

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QObject>

// Turns a burst of changes into one call of the parent's slot "save": the save follows the
// last change after the interval, and never comes much later than one interval after the
// first unsaved change, so a steady stream of changes still reaches the disk. A save slot
// that returns bool can report failure; the changes then stay pending and the save is tried
// again after the interval and when the owner goes.
class AutoSaver final : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDefaultInterval = 30000;

    // The parent must offer a slot named "save" (void or bool); intervalMs exists so that tests
    // need not wait.
    explicit AutoSaver(QObject *parent, int intervalMs = kDefaultInterval);
    ~AutoSaver() override;

    int interval() const { return m_interval; }
    bool isPending() const { return m_timer.isActive(); }

public slots:
    void changeOccurred();
    // Saves at once if a save is pending; the owner calls it before it goes away.
    void saveIfNecessary();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    Q_DISABLE_COPY(AutoSaver)

    bool invokeSave();

    QBasicTimer m_timer;
    QElapsedTimer m_firstChange;
    int m_interval;
};
