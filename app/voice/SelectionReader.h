#pragma once

#include <memory>
#include <optional>

#include <QFuture>
#include <QString>

class QObject;
class QThread;
class X11FocusedSelection;

// Another application's selected text, for a push-to-talk request about it. On X11 that is the PRIMARY selection:
// reading it needs no keystroke (a synthetic copy would reach Orvane itself while the shortcut holds the keyboard,
// and Ctrl+C would interrupt a terminal's program) and leaves the clipboard as it was. Read only when the
// accessibility permission is granted, another client owns the selection, and that selection is the focused
// window's, made after it came to the front: PRIMARY outlives the highlight on screen, and old text must not
// turn a voice note into a request to the agent server.
//
// The selection's owner is asked on a thread of this reader's own, with an X connection of its own: a program
// that does not answer (stopped, or busy) holds that thread for the owner's answer wait, never the GUI thread,
// and the press records meanwhile.
//
// Thread rule: its functions on the GUI thread; the answers come back there.
class SelectionReader
{
public:
    /// Follows focus changes on the application's X display; without one no selection is ever read.
    SelectionReader();
    ~SelectionReader();

    /// Finishes once the reader follows focus changes (at once without an X display).
    QFuture<void> ready() const { return m_ready; }
    /// The selection's text; none when not allowed, when there is no current selection or when Orvane owns it.
    QFuture<std::optional<QString>> otherApplicationSelection(bool accessibilityGranted);

private:
    struct ThreadStopper
    {
        void operator()(QThread* thread) const;
    };
    std::unique_ptr<QThread, ThreadStopper> m_thread;
    QObject* m_context = nullptr; // lives on m_thread
    X11FocusedSelection* m_focus = nullptr; // made, used and deleted on m_thread only
    QFuture<void> m_ready;
};
