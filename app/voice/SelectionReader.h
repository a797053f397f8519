#pragma once

#include <optional>

#include <QString>

// Another application's selected text, for a push-to-talk request about it. On X11 that is the PRIMARY selection:
// reading it needs no keystroke (a synthetic copy would reach Orvane itself while the shortcut holds the keyboard,
// and Ctrl+C would interrupt a terminal's program) and leaves the clipboard as it was. Read only when the
// accessibility permission is granted and another client owns the selection.
//
// Thread rule: GUI thread only (it goes through the application's clipboard).
class SelectionReader
{
public:
    /// The selection's text; none when not allowed, when there is no selection or when Orvane owns it.
    static std::optional<QString> otherApplicationSelection(bool accessibilityGranted);
};
