#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace ikm {

// Outcome of an operation that can fail in an expected way: either success
// (optionally carrying a value) or a one-line reason fit for a log line and
// for the command line.
template <typename T = void>
class [[nodiscard]] Result
{
public:
    Result(T value) : m_value(std::move(value)) {}
    static Result failure(QString reason)
    {
        Result r;
        r.m_reason = std::move(reason);
        return r;
    }

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    const T& value() const { return *m_value; }
    T& value() { return *m_value; }
    const QString& reason() const { return m_reason; }

private:
    Result() = default;
    std::optional<T> m_value;
    QString m_reason;
};

template <>
class [[nodiscard]] Result<void>
{
public:
    Result() = default;
    static Result failure(QString reason)
    {
        Result r;
        r.m_failed = true;
        r.m_reason = std::move(reason);
        return r;
    }

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const QString& reason() const { return m_reason; }

private:
    bool m_failed = false;
    QString m_reason;
};

} // namespace ikm
