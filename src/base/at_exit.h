#pragma once

#include <QMutex>

#include <utility>
#include <vector>

namespace base {

// Runs registered callbacks, last registered first, when it is destroyed.
// main() keeps one on its stack so that the process-wide objects go after
// the window and the application object.
class AtExitManager final
{
public:
    using AtExitCallbackType = void (*)(void *);

    AtExitManager();
    ~AtExitManager();

    // Ignored when no manager exists. The lock is held while the callbacks
    // run, so a callback must not register another one.
    static void RegisterCallback(AtExitCallbackType func, void *param);

private:
    Q_DISABLE_COPY(AtExitManager)

    QMutex m_lock;
    std::vector<std::pair<AtExitCallbackType, void *>> m_stack;
    AtExitManager *m_previous = nullptr;
};

} // namespace base
