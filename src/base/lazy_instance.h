#pragma once

#include <QThread>

#include <atomic>
#include <cstdint>

#include "base/at_exit.h"

namespace base {

// Lock-free creation on first use for the process-wide objects. The state word
// is 0 (nothing yet), 1 (being created by some thread) or the object's address;
// the at-exit manager deletes the object in reverse order of creation.
template <typename T> class LazyInstance final
{
public:
    using Factory = T *(*)();

    T *get(Factory factory = [] { return new T(); })
    {
        std::uintptr_t value = m_state.load(std::memory_order_acquire);
        if (value > kCreating)
            return reinterpret_cast<T *>(value);

        std::uintptr_t expected = kEmpty;
        if (!m_state.compare_exchange_strong(expected, kCreating, std::memory_order_acq_rel)) {
            while ((value = m_state.load(std::memory_order_acquire)) == kCreating)
                QThread::yieldCurrentThread();
            return reinterpret_cast<T *>(value);
        }

        T *object = factory();
        m_state.store(reinterpret_cast<std::uintptr_t>(object), std::memory_order_release);
        AtExitManager::RegisterCallback(&LazyInstance::destroy, this);
        return object;
    }

    // The object when it exists, without creating it.
    T *peek() const
    {
        const std::uintptr_t value = m_state.load(std::memory_order_acquire);
        return value > kCreating ? reinterpret_cast<T *>(value) : nullptr;
    }

private:
    static constexpr std::uintptr_t kEmpty = 0;
    static constexpr std::uintptr_t kCreating = 1;

    static void destroy(void *self)
    {
        auto *instance = static_cast<LazyInstance *>(self);
        const std::uintptr_t value = instance->m_state.exchange(kEmpty, std::memory_order_acq_rel);
        if (value > kCreating)
            delete reinterpret_cast<T *>(value);
    }

    std::atomic<std::uintptr_t> m_state{kEmpty};
};

} // namespace base
