/*
 * Holds either a result or an error in a variant, whose index tells which: 0 is the value, 1 the
 * error. makeUnexpected() wraps an error, and a converting constructor turns that into a failed
 * Expected of the function's own return type. The void form has no value to store, so it keeps an
 * error beside a flag. Callers test the result before reading it, since the wrong side is caught
 * by an assert in value() and error().
 */
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

// A value or an error, for results that can fail without throwing (the project's error style).
// Build one from a value, or from makeUnexpected(error).

template <typename E> class Unexpected
{
public:
    explicit Unexpected(E error)
        : m_error(std::move(error))
    { }
    const E& error() const& { return m_error; }
    E&& error() && { return std::move(m_error); }

private:
    E m_error;
};

template <typename E> Unexpected<std::decay_t<E>> makeUnexpected(E&& error)
{
    return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

template <typename T, typename E> class [[nodiscard]] Expected
{
public:
    // Built by index, not by type, so an Expected<int, int> still tells its value from its error.
    Expected(T value)
        : m_storage(std::in_place_index<0>, std::move(value))
    { }
    // Implicit, so a function can simply return makeUnexpected(error); G need only convert to E.
    template <typename G>
    Expected(Unexpected<G> unexpected)
        : m_storage(std::in_place_index<1>, E(std::move(unexpected).error()))
    { }

    bool hasValue() const { return m_storage.index() == 0; }
    explicit operator bool() const { return hasValue(); }

    T& value() &
    {
        assert(hasValue());
        return std::get<0>(m_storage);
    }
    const T& value() const&
    {
        assert(hasValue());
        return std::get<0>(m_storage);
    }
    T&& value() &&
    {
        assert(hasValue());
        return std::get<0>(std::move(m_storage));
    }
    const E& error() const
    {
        assert(!hasValue());
        return std::get<1>(m_storage);
    }
    template <typename U> T valueOr(U&& fallback) const
    {
        return hasValue() ? std::get<0>(m_storage) : static_cast<T>(std::forward<U>(fallback));
    }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    std::variant<T, E> m_storage;
};

template <typename E> class [[nodiscard]] Expected<void, E>
{
public:
    Expected() = default;
    template <typename G>
    Expected(Unexpected<G> unexpected)
        : m_error(E(std::move(unexpected).error()))
        , m_failed(true)
    { }

    bool hasValue() const { return !m_failed; }
    explicit operator bool() const { return hasValue(); }
    const E& error() const
    {
        assert(m_failed);
        return m_error;
    }

private:
    // Made even on success, so E must be default-constructible here.
    E m_error {};
    bool m_failed = false;
};
