#pragma once

#include <QString>

#include <optional>
#include <utility>

// Why something could not be done: the kind for the code that decides what follows, the text
// for the person who reads it (already in the words the user sees, or in the log's English).
struct Failure
{
    enum class Kind {
        // Nothing the caller tells apart from other failures.
        Other,
        // What was given is not of the form asked for (a bad line, a file of another kind).
        Invalid,
        // What was asked for is not there (a file, a profile, a record).
        NotFound,
        // It is there but cannot be used now (locked, busy, no permission): try again later.
        Unavailable,
        // It is there but damaged: set it aside rather than use it.
        Damaged,
        // Reading or writing a file failed (a full disk, an I/O error).
        Io,
        // The network or a peer failed.
        Network,
    };

    Kind kind = Kind::Other;
    QString text;

    static Failure of(Kind kind, QString text) { return Failure{kind, std::move(text)}; }
    static Failure other(QString text) { return Failure{Kind::Other, std::move(text)}; }
};

// The one form of "may fail, with a reason": a value, or the Failure that kept it from being
// made. Outcome<void> is success or a Failure alone.
template <typename T>
class [[nodiscard]] Outcome
{
public:
    Outcome(T value) : m_value(std::move(value)) {}
    Outcome(Failure failure) : m_failure(std::move(failure)) {}

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }

    const T &value() const & { return *m_value; }
    T &value() & { return *m_value; }
    T &&value() && { return std::move(*m_value); }
    const T *operator->() const { return &*m_value; }
    const T &operator*() const & { return *m_value; }
    T valueOr(T fallback) const { return m_value ? *m_value : std::move(fallback); }

    // Meaningful only when !ok().
    const Failure &failure() const { return m_failure; }
    Failure::Kind kind() const { return m_failure.kind; }
    const QString &errorText() const { return m_failure.text; }

private:
    std::optional<T> m_value;
    Failure m_failure;
};

template <>
class [[nodiscard]] Outcome<void>
{
public:
    Outcome() = default;
    Outcome(Failure failure) : m_ok(false), m_failure(std::move(failure)) {}

    static Outcome success() { return Outcome(); }

    bool ok() const { return m_ok; }
    explicit operator bool() const { return ok(); }

    const Failure &failure() const { return m_failure; }
    Failure::Kind kind() const { return m_failure.kind; }
    const QString &errorText() const { return m_failure.text; }

private:
    bool m_ok = true;
    Failure m_failure;
};
