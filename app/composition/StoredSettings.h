#pragma once

#include <functional>

#include <QSettings>

#include "base/Setting.h"
#include "diarization/DiarizationMode.h"

// The program's settings, read where a piece of work starts. An engine class given a setting's value, or a reader
// made here that reads it afresh each time it is called, does not open the settings itself; the reader keeps a
// choice the user changes while the program runs applying to the next piece of work.
//
// Thread rule: a reader may be called from any thread; each call reads the application's settings.
template <typename T> std::function<T()> storedReader(const Setting<T>& setting)
{
    return [&setting] { return setting.read(QSettings()); };
}

// The diarization mode stored now (a missing or unrecognised value reads as the windowed mode).
inline DiarizationMode storedDiarizationMode()
{
    return diarizationModeFromSettings(QSettings());
}
