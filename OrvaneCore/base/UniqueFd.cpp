#include "base/UniqueFd.h"

#include <utility>

#include <unistd.h>

UniqueFd::~UniqueFd()
{
    close();
}

UniqueFd::UniqueFd(UniqueFd&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{ }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

bool UniqueFd::close()
{
    if (m_fd < 0)
        return true;
    // Linux frees the descriptor even when close() fails: retrying could close one another thread just opened.
    return ::close(std::exchange(m_fd, -1)) == 0;
}
