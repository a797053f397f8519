#pragma once

#include <functional>
#include <memory>

#include <QString>

class QWidget;

// The alerts of the meeting screen. The screen asks through this interface so that tests answer without a modal
// loop; answers come back through the callbacks, later or never (a dismissed alert calls nothing). The callbacks
// carry what the screen bound when it opened the alert (an entry's id, never its position in the list).
//
// Thread rule: GUI thread only.
class MeetingDetailPrompter
{
public:
    enum class RenameScope { allSegments, thisSegment };

    virtual ~MeetingDetailPrompter() = default;

    /// "Error" with one "OK" button.
    virtual void showError(const QString& message) = 0;
    /// An alert of `cancelTitle` (the default: Return and Escape take it) and a destructive `confirmTitle`;
    /// `onConfirm` runs for the latter.
    virtual void confirm(const QString& title, const QString& message, const QString& confirmTitle,
        std::function<void()> onConfirm, const QString& cancelTitle = QStringLiteral("Cancel"))
        = 0;
    /// "Rename Speaker": a "New name" field, "Cancel", "All Segments" and the default "Just This Segment"; the
    /// name comes back as typed.
    virtual void askRename(const QString& oldSpeaker, std::function<void(const QString&, RenameScope)> onAnswer) = 0;

    // The alerts' own texts.
    static QString reassignAllMessage(const QString& from, const QString& to);
    static QString renameMessage(const QString& oldSpeaker, const QString& typed);
    static QString deleteMessage(const QString& speaker);

    /// Window-modal dialogs over `parent`, which owns them.
    static std::unique_ptr<MeetingDetailPrompter> dialogs(QWidget* parent);
};
