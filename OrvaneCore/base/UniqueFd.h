#pragma once

// Owns one open file descriptor of the operating system and closes it when it goes, so a descriptor never outlives
// the scope or object that opened it, whichever way that is left. Move-only.
//
// Thread rule: a plain value with one owner; not shared between threads while it changes.
class UniqueFd
{
public:
    UniqueFd() = default;
    /// Takes over `fd`; a negative value (a failed open) holds nothing.
    explicit UniqueFd(int fd)
        : m_fd(fd < 0 ? -1 : fd)
    { }
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept;
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    /// The descriptor, still owned; -1 when none is held.
    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    explicit operator bool() const { return isValid(); }

    /// Closes the descriptor now; false (with errno set) when close() reported an error. The descriptor is gone
    /// either way. True when none was held.
    bool close();

private:
    int m_fd = -1;
};
