#include "base/OwnEnvironment.h"

#include <map>

#include <QtGlobal>

namespace OwnEnvironment
{

namespace
{

// Each variable set() changed, with the value the program had (none: it was not set).
std::map<QByteArray, std::optional<QByteArray>>& originals()
{
    static std::map<QByteArray, std::optional<QByteArray>> values;
    return values;
}

} // namespace

void set(const char* name, const QByteArray& value)
{
    originals().try_emplace(
        QByteArray(name), qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt);
    qputenv(name, value);
}

std::optional<QByteArray> giveBack(const char* name)
{
    const auto found = originals().find(QByteArray(name));
    if (found == originals().end())
        return std::nullopt;
    const QByteArray own = qgetenv(name);
    if (found->second)
        qputenv(name, *found->second);
    else
        qunsetenv(name);
    originals().erase(found);
    return own;
}

} // namespace OwnEnvironment
