#pragma once

#include <memory>
#include <optional>

#include <QString>

class X11FocusedSelection;

// Another application's selected text, for a push-to-talk request about it. On X11 that is the PRIMARY selection:
// reading it needs no keystroke (a synthetic copy would reach Orvane itself while the shortcut holds the keyboard,
// and Ctrl+C would interrupt a terminal's program) and leaves the clipboard as it was. Read only when the
// accessibility permission is granted, another client owns the selection, and that selection is the focused
// window's, made after it came to the front: PRIMARY outlives the highlight on screen, and old text must not
// turn a voice note into a request to the agent server.
//
// Thread rule: GUI thread only (it goes through the application's clipboard, and follows focus changes there).
class SelectionReader
{
public:
    /// Follows focus changes on the application's X display; without one no selection is ever read.
    SelectionReader();
    ~SelectionReader();

    /// The selection's text; none when not allowed, when there is no current selection or when Orvane owns it.
    std::optional<QString> otherApplicationSelection(bool accessibilityGranted);

private:
    std::unique_ptr<X11FocusedSelection> m_focus;
};
