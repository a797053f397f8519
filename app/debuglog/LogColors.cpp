/*
 * Picks the row colours of the debug log from an entry's level or category. Debug and info take
 * theirs from the palette passed at each call and so follow a theme change, while warnings, errors
 * and categories have fixed colours.
 */
#include "debuglog/LogColors.h"

namespace LogColors
{

QColor level(LogStore::Level level, const QPalette& palette)
{
    switch (level) {
    case LogStore::Level::Debug:
        return palette.color(QPalette::PlaceholderText);
    case LogStore::Level::Info:
        return palette.color(QPalette::Text);
    case LogStore::Level::Warning:
        return kOrange;
    case LogStore::Level::Error:
        return kRed;
    }
    // Reached only by a value that matches no case above.
    return palette.color(QPalette::Text);
}

QColor message(LogStore::Level level, const QPalette& palette)
{
    switch (level) {
    case LogStore::Level::Warning:
        return kOrange;
    case LogStore::Level::Error:
        return kRed;
    // Unlike in level(), debug is not dimmed here: its message is as readable as that of an info
    // entry.
    case LogStore::Level::Debug:
    case LogStore::Level::Info:
        break;
    }
    return palette.color(QPalette::Text);
}

QColor category(LogStore::Category category)
{
    switch (category) {
    case LogStore::Category::Audio:
        return { 0x00, 0x7a, 0xff };
    // This is the same red that marks an error's level and message.
    case LogStore::Category::Recording:
        return kRed;
    case LogStore::Category::VoiceEnrollment:
        return { 0xaf, 0x52, 0xde };
    case LogStore::Category::VoiceID:
        return { 0x58, 0x56, 0xd6 };
    case LogStore::Category::Pipeline:
        return { 0x32, 0xad, 0xe6 };
    case LogStore::Category::Diarization:
        return { 0x30, 0xb0, 0xc7 };
    case LogStore::Category::App:
        return { 0x8e, 0x8e, 0x93 };
    case LogStore::Category::Meeting:
        return { 0x34, 0xc7, 0x59 };
    }
    return Qt::gray;
}

} // namespace LogColors
