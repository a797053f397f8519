#pragma once

#include <QColor>
#include <QPalette>

#include "base/LogStore.h"

// The colours of the debug log's rows: a level's (its text, and the message of a warning or an error) and a
// category's (its badge). Colours that follow the palette take it as an argument.
namespace LogColors
{

inline const QColor kOrange { 0xff, 0x95, 0x00 };
inline const QColor kRed { 0xff, 0x3b, 0x30 };

/// The level's text: secondary for debug, primary for info, orange for warning, red for error.
QColor level(LogStore::Level level, const QPalette& palette);
/// The message: red for an error, orange for a warning, primary otherwise.
QColor message(LogStore::Level level, const QPalette& palette);
QColor category(LogStore::Category category);

} // namespace LogColors
