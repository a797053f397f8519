/*
 * Lays out the play buttons and the text label of one transcript row and turns clicks and menu
 * choices into calls of the caller's hooks, passing the row's own copy of the entry. Copying and
 * selecting all are settled on the label itself; other commands go to the run hook. Selections are
 * read from the label and converted to offsets in the entry's text before the menu builder sees
 * them.
 */
#include "meeting/TranscriptRowEditor.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

#include "meeting/TranscriptRowDelegate.h"
#include "widgets/SymbolIcon.h"

TranscriptRowEditor::TranscriptRowEditor(TranscriptEntry entry, bool hasRecording, Hooks hooks, QWidget* parent)
    : QWidget(parent)
    , m_entry(std::move(entry))
    , m_hasRecording(hasRecording)
    , m_hooks(std::move(hooks))
    , m_text(new QLabel(this))
{
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    if (m_hasRecording) {
        const auto button = [this](const QString& symbol, const QString& tip) {
            auto* b = new QToolButton(this);
            b->setAutoRaise(true);
            b->setIconSize({ 9, 9 });
            b->setIcon(QIcon(SymbolIcon::pixmap(symbol, palette().color(QPalette::Text), 9)));
            b->setToolTip(tip);
            return b;
        };
        m_play = button(QStringLiteral("play.fill"), QStringLiteral("Play from here"));
        m_playSegment = button(QStringLiteral("forward.end.fill"), QStringLiteral("Play this segment only"));
        // Calling an empty std::function throws, so the play hooks and run are tested before the
        // call and may be left unset. menuRow is called without a test: the caller must set it.
        connect(m_play, &QToolButton::clicked, this, [this] {
            if (m_hooks.playFrom)
                m_hooks.playFrom(m_entry);
        });
        connect(m_playSegment, &QToolButton::clicked, this, [this] {
            if (m_hooks.playSegment)
                m_hooks.playSegment(m_entry);
        });
    }
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setFont(TranscriptRowDelegate::textFont(font()));
    m_text->setText(m_entry.text);
    // With this policy a right-click on the label becomes a signal and does not reach
    // contextMenuEvent(), so the text gets its own menu.
    m_text->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_text, &QLabel::customContextMenuRequested, this, [this](const QPoint& at) {
        TranscriptMenuBuilder::toMenu(
            textMenu(), this, [this](const TranscriptMenuBuilder::Command& c) { run(c); }, this)
            ->popup(m_text->mapToGlobal(at));
    });
}

// Steps over "\r\n" as one character: in "a\r\nb", position 2 passes the 'a' and the pair and
// gives offset 3, the 'b'. A position beyond the end gives text.size().
qsizetype TranscriptRowEditor::textOffset(const QString& text, qsizetype position)
{
    qsizetype offset = 0;
    for (qsizetype seen = 0; seen < position && offset < text.size(); ++seen) {
        if (text.at(offset) == u'\r' && offset + 1 < text.size() && text.at(offset + 1) == u'\n')
            ++offset;
        ++offset;
    }
    return offset;
}

std::optional<TranscriptMenuBuilder::Selection> TranscriptRowEditor::selection() const
{
    if (!m_text->hasSelectedText())
        return std::nullopt;
    const qsizetype start = m_text->selectionStart();
    // Both ends are converted, since the label's length is too short once a "\r\n" is selected:
    // all of "a\r\nb" is 3 characters there and 4 units in the entry.
    const qsizetype end = start + m_text->selectedText().size();
    const qsizetype from = textOffset(m_entry.text, start);
    const qsizetype to = textOffset(m_entry.text, end);
    if (to <= from)
        return std::nullopt;
    return TranscriptMenuBuilder::Selection { from, to - from };
}

QList<TranscriptMenuBuilder::Item> TranscriptRowEditor::textMenu() const
{
    return TranscriptMenuBuilder::textMenu(m_hooks.menuRow(m_entry), selection());
}

void TranscriptRowEditor::run(const TranscriptMenuBuilder::Command& command)
{
    using Kind = TranscriptMenuBuilder::Command::Kind;
    if (command.kind == Kind::copy) {
        if (m_text->hasSelectedText())
            QApplication::clipboard()->setText(m_text->selectedText());
        return;
    }
    if (command.kind == Kind::selectAll) {
        // The focus lets a following Ctrl+C reach the label.
        m_text->setFocus();
        m_text->setSelection(0, static_cast<int>(m_entry.text.size()));
        return;
    }
    if (m_hooks.run)
        m_hooks.run(m_entry, command);
}

void TranscriptRowEditor::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const TranscriptRowDelegate::Geometry g
        = TranscriptRowDelegate::geometry(rect(), font(), m_hasRecording, m_entry.speaker);
    // The buttons are created together, so testing one is enough. In an area 20 wide each gets 20
    // / 2 - 1 = 9 and the second starts at 11, a gap of 2. Moving the top up by 2 and adding 2 to
    // the height keeps the lower edge.
    if (m_play) {
        const QRect b = g.buttons;
        m_play->setGeometry(b.left(), b.top() - 2, b.width() / 2 - 1, b.height() + 2);
        m_playSegment->setGeometry(b.left() + b.width() / 2 + 1, b.top() - 2, b.width() / 2 - 1, b.height() + 2);
    }
    m_text->setGeometry(g.text);
}

void TranscriptRowEditor::contextMenuEvent(QContextMenuEvent* event)
{
    TranscriptMenuBuilder::toMenu(
        TranscriptMenuBuilder::rowMenu(m_hooks.menuRow(m_entry)), this,
        [this](const TranscriptMenuBuilder::Command& c) { run(c); }, this)
        ->popup(event->globalPos());
}
