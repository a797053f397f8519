/*
 * Reads and writes one setting through QSettings; the two instantiations at the end supply the
 * definitions that other files link against.
 */
#include "base/Setting.h"

#include <type_traits>

#include <QSettings>
#include <QVariant>

template <typename T> T Setting<T>::read(const QSettings& settings) const
{
    const QVariant stored = settings.value(name());
    // An INI value with an unquoted comma reads back as a list, so a text setting checks the
    // stored type instead of converting.
    if constexpr (std::is_same_v<T, QString>)
        return stored.typeId() == QMetaType::QString ? stored.toString() : fallback;
    else
        return stored.isValid() ? stored.value<T>() : fallback;
}

template <typename T> void Setting<T>::write(QSettings& settings, const T& value) const
{
    settings.setValue(name(), value);
}

template struct Setting<QString>;
template struct Setting<double>;
