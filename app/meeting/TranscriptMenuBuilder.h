#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "meetingaudio/SegmentClipLoader.h"
#include "voiceid/VoiceEmbedding.h"

class QMenu;
class QWidget;

// The two context menus of a transcript row as plain values: the row's own and the one of its text (which adds
// the selection's reassignment and the editing commands). A right-click builds the value afresh and turns it into
// a QMenu; a chosen command runs in a later turn of the event loop, after the menu has closed. Both reassignment
// submenus end with "New Speaker": a label no speaker of the meeting has (NewSpeakerLabel), so the user can give
// text to a speaker the transcript lacks.
//
// Thread rule: the builders are pure; toMenu() on the GUI thread.
class TranscriptMenuBuilder
{
public:
    /// The voice an enrolment or an enhancement needs: as long as the clip the store is given.
    static constexpr double kMinimumVoiceSeconds = SegmentClipLoader::kMinimumClipSeconds;

    struct Command
    {
        enum class Kind {
            edit,
            rename,
            enroll,
            reassign,
            reassignAll,
            enhance,
            splitReassign,
            remove,
            copy,
            selectAll
        };
        Kind kind = Kind::edit;
        QString name; ///< the speaker or voice of reassign, reassignAll, enhance, splitReassign
        qsizetype location = 0; ///< splitReassign: the selection in UTF-16 units of the entry's text
        qsizetype length = 0;
        bool operator==(const Command&) const = default;
    };

    struct Item
    {
        enum class Kind { action, separator, submenu };
        Kind kind = Kind::action;
        QString title;
        bool enabled = true;
        std::optional<Command> command; ///< none: a disabled item or a submenu
        QList<Item> children;
    };

    /// What both menus are built from.
    struct Row
    {
        QString speaker;
        double duration = 0; ///< end - start
        bool hasRecording = false;
        QList<VoiceEmbedding> enrolledVoices;
        QStringList callSpeakers;
        QString stream; ///< the entry's stream, for the label of a new speaker
        double speakerSeconds = 0; ///< the rows of the entry's speaker added up (enrolment takes its voice from them)
    };

    /// The selection of the text menu, in UTF-16 units of the entry's text.
    struct Selection
    {
        qsizetype location = 0;
        qsizetype length = 0;
    };

    /// The label "New Speaker" gives: new beside the row's speaker, the call speakers and the enrolled voices.
    static QString newSpeaker(const Row& row);

    static QList<Item> rowMenu(const Row& row);
    static QList<Item> textMenu(const Row& row, const std::optional<Selection>& selection);

    /// A menu of `items`, owned by `parent`, deleted when it closes; `run` gets the chosen command in a later turn
    /// of the event loop, unless `context` has gone by then.
    static QMenu* toMenu(
        const QList<Item>& items, QObject* context, std::function<void(const Command&)> run, QWidget* parent);
};
