#pragma once

#include <functional>

#include <QSettings>

#include "base/Setting.h"

// The program's settings, read where a piece of work starts. The engine's classes never open the settings: they
// take the values, or a reader made here that reads one afresh each time it is called, so that what the user
// changes while the program runs applies to the next piece of work as it always did.
//
// Thread rule: a reader may be called from any thread; each call reads the application's settings.
template <typename T> std::function<T()> storedReader(const Setting<T>& setting)
{
    return [&setting] { return setting.read(QSettings()); };
}
