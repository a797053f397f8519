#pragma once

#include <functional>
#include <optional>

#include <QWidget>

#include "meeting/TranscriptMenuBuilder.h"
#include "transcript/TranscriptEntry.h"

class QLabel;
class QToolButton;

// The live widgets of the transcript row under the pointer, laid over the painted row in the places
// TranscriptRowDelegate::geometry() gives: the two play buttons when the meeting has a recording and the
// segment's text as selectable plain text (Ctrl+C, Ctrl+A), with the text menu on the text and the row menu
// elsewhere on the row. It draws no background: the delegate paints the row under it.
//
// Thread rule: GUI thread only.
class TranscriptRowEditor : public QWidget
{
    Q_OBJECT

public:
    struct Hooks
    {
        std::function<TranscriptMenuBuilder::Row(const TranscriptEntry&)> menuRow;
        std::function<void(const TranscriptEntry&, const TranscriptMenuBuilder::Command&)> run;
        std::function<void(const TranscriptEntry&)> playFrom;
        std::function<void(const TranscriptEntry&)> playSegment;
    };

    TranscriptRowEditor(TranscriptEntry entry, bool hasRecording, Hooks hooks, QWidget* parent = nullptr);

    const TranscriptEntry& entry() const { return m_entry; }
    QLabel* textView() const { return m_text; }
    QToolButton* playButton() const { return m_play; }
    QToolButton* playSegmentButton() const { return m_playSegment; }

    /// The text view's selection in UTF-16 units of the entry's own text; none when nothing is selected.
    std::optional<TranscriptMenuBuilder::Selection> selection() const;
    /// The text menu as a right-click on the text builds it.
    QList<TranscriptMenuBuilder::Item> textMenu() const;

    /// The offset in `text` of the character at `position` of its text document, which holds a line break of
    /// "\r\n" as one character.
    static qsizetype textOffset(const QString& text, qsizetype position);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void run(const TranscriptMenuBuilder::Command& command);

    TranscriptEntry m_entry;
    bool m_hasRecording;
    Hooks m_hooks;
    QToolButton* m_play = nullptr;
    QToolButton* m_playSegment = nullptr;
    QLabel* m_text;
};
