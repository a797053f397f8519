/*
 * Builds the context menus of a transcript row as trees of plain items, then turns such a tree
 * into a QMenu. The builders read only the row and the selection they are given, and each item
 * that can be chosen carries a complete command with its target name and range. The conversion
 * walks the tree, connects those items and hands the chosen command to the caller's function.
 * Nothing here changes a transcript; that is left to the function that gets the command.
 */
#include "meeting/TranscriptMenuBuilder.h"

#include <algorithm>

#include <QMenu>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include "transcript/NewSpeakerLabel.h"
#include "widgets/PlainText.h"

namespace
{

using Item = TranscriptMenuBuilder::Item;
using Command = TranscriptMenuBuilder::Command;

// Ties the enabled state to the command: passing nullopt is how the builders make a greyed line,
// such as a hint that more voice is needed.
Item action(const QString& title, std::optional<Command> command)
{
    Item item;
    item.title = title;
    item.enabled = command.has_value();
    item.command = std::move(command);
    return item;
}

Item separator()
{
    Item item;
    item.kind = Item::Kind::separator;
    return item;
}

Item submenu(const QString& title, QList<Item> children, bool enabled = true)
{
    Item item;
    item.kind = Item::Kind::submenu;
    item.title = title;
    item.enabled = enabled;
    item.children = std::move(children);
    return item;
}

const QString kNewSpeakerTitle = QStringLiteral("New Speaker");

// Uses name as the target of both commands, while title replaces only what the submenu shows: "New
// Speaker" is displayed, but the commands carry the generated label. The second line names
// currentSpeaker, because it is that speaker's segments that move to name.
Item speakerSubmenu(const QString& name, const QString& currentSpeaker, bool enabled, const QString& title = {})
{
    return submenu(title.isEmpty() ? name : title,
        { action(QStringLiteral("Just This Segment"), Command { Command::Kind::reassign, name }),
            action(QStringLiteral("All ") + currentSpeaker + QStringLiteral(" Segments"),
                Command { Command::Kind::reassignAll, name }) },
        enabled);
}

void addVoiceItems(QList<Item>& menu, const TranscriptMenuBuilder::Row& row)
{
    // The enrolment joins the speaker's rows, so the speaker's time counts, not the row's alone.
    const bool longEnough = std::max(row.duration, row.speakerSeconds) >= TranscriptMenuBuilder::kMinimumVoiceSeconds;
    // The separator belongs to the voice item, so a row without a recording gets neither and the
    // menu shows no doubled line.
    if (row.hasRecording) {
        menu.append(longEnough ? action(QStringLiteral("Enroll as New Speaker..."), Command { Command::Kind::enroll })
                               : action(QStringLiteral("Enroll as New Speaker... (need 10s+)"), std::nullopt));
        menu.append(separator());
    }
}

QList<Item> enhanceItems(const TranscriptMenuBuilder::Row& row)
{
    // Only the row's own duration counts here, unlike for enrolment. If the minimum is 10 s, a 6 s
    // row of a speaker with 40 s in all can be enrolled but not used to enhance a voice.
    const bool longEnough = row.duration >= TranscriptMenuBuilder::kMinimumVoiceSeconds;
    QList<Item> voices;
    for (const VoiceEmbedding& voice : row.enrolledVoices) {
        voices.append(longEnough ? action(voice.userID, Command { Command::Kind::enhance, voice.userID })
                                 : action(voice.userID + QStringLiteral(" (need 10s+)"), std::nullopt));
    }
    return voices;
}

} // namespace

QString TranscriptMenuBuilder::newSpeaker(const Row& row)
{
    // Collects every label already in use around the row, so that forStream() can avoid them. The
    // row's speaker is added separately because callSpeakers need not contain it.
    QSet<QString> taken(row.callSpeakers.cbegin(), row.callSpeakers.cend());
    taken.insert(row.speaker);
    for (const VoiceEmbedding& voice : row.enrolledVoices)
        taken.insert(voice.userID);
    return NewSpeakerLabel::forStream(row.stream, taken);
}

QList<Item> TranscriptMenuBuilder::rowMenu(const Row& row)
{
    QList<Item> menu { action(QStringLiteral("Edit Text..."), Command { Command::Kind::edit }),
        action(QStringLiteral("Rename Speaker..."), Command { Command::Kind::rename }), separator() };
    addVoiceItems(menu, row);

    QStringList others;
    for (const QString& name : row.callSpeakers) {
        if (name != row.speaker)
            others.append(name);
    }
    QList<Item> targets;
    // The row's own speaker stays visible among the enrolled voices, but disabled; among the call
    // speakers it is left out altogether.
    for (const VoiceEmbedding& voice : row.enrolledVoices)
        targets.append(speakerSubmenu(voice.userID, row.speaker, voice.userID != row.speaker));
    // Divides voices from call speakers only when both groups exist. The next separator, in front
    // of "New Speaker", likewise needs something above it, so the submenu never opens with a line.
    if (!row.enrolledVoices.isEmpty() && !others.isEmpty())
        targets.append(separator());
    for (const QString& name : others)
        targets.append(speakerSubmenu(name, row.speaker, true));
    if (!targets.isEmpty())
        targets.append(separator());
    targets.append(speakerSubmenu(newSpeaker(row), row.speaker, true, kNewSpeakerTitle));
    menu.append(submenu(QStringLiteral("Reassign to"), targets));
    if (row.hasRecording && !row.enrolledVoices.isEmpty())
        menu.append(submenu(QStringLiteral("Enhance Voice"), enhanceItems(row)));
    menu.append(separator());
    menu.append(action(QStringLiteral("Delete Segment"), Command { Command::Kind::remove }));
    return menu;
}

QList<Item> TranscriptMenuBuilder::textMenu(const Row& row, const std::optional<Selection>& selection)
{
    QList<Item> menu;
    const Item noOthers = action(QStringLiteral("No other speakers"), std::nullopt);
    // A missing or empty selection drops the whole "Reassign Selected to" block with its
    // separator, and the menu then starts at "Edit Text...".
    if (selection && selection->length > 0) {
        QStringList candidates;
        QSet<QString> seen;
        // Gathers voices first, then call speakers, with each name taken once at its first place.
        // Voices A, B and call speakers B, C give A, B, C; if the row's speaker is A, the submenu
        // offers B and C.
        for (const VoiceEmbedding& voice : row.enrolledVoices) {
            if (!seen.contains(voice.userID)) {
                seen.insert(voice.userID);
                candidates.append(voice.userID);
            }
        }
        for (const QString& name : row.callSpeakers) {
            if (!seen.contains(name)) {
                seen.insert(name);
                candidates.append(name);
            }
        }
        QList<Item> targets;
        for (const QString& name : candidates) {
            if (name != row.speaker) {
                targets.append(action(
                    name, Command { Command::Kind::splitReassign, name, selection->location, selection->length }));
            }
        }
        if (targets.isEmpty())
            targets.append(noOthers);
        targets.append(separator());
        // The label is worked out now and stored in the command together with the range, so the
        // choice does not depend on what the row or the selection is when the command runs.
        targets.append(action(kNewSpeakerTitle,
            Command { Command::Kind::splitReassign, newSpeaker(row), selection->location, selection->length }));
        menu.append(submenu(QStringLiteral("Reassign Selected to"), targets));
        menu.append(separator());
    }
    menu.append(action(QStringLiteral("Edit Text..."), Command { Command::Kind::edit }));
    menu.append(action(QStringLiteral("Rename Speaker..."), Command { Command::Kind::rename }));
    menu.append(separator());
    addVoiceItems(menu, row);

    QList<Item> targets;
    for (const VoiceEmbedding& voice : row.enrolledVoices)
        targets.append(speakerSubmenu(voice.userID, row.speaker, voice.userID != row.speaker));
    for (const QString& name : row.callSpeakers) {
        if (name != row.speaker)
            targets.append(speakerSubmenu(name, row.speaker, true));
    }
    // Reached only with no enrolled voice and no other call speaker: an enrolled voice of the
    // row's own speaker already fills the list with a disabled submenu.
    if (targets.isEmpty())
        targets.append(noOthers);
    targets.append(separator());
    targets.append(speakerSubmenu(newSpeaker(row), row.speaker, true, kNewSpeakerTitle));
    menu.append(submenu(QStringLiteral("Reassign to"), targets));
    if (row.hasRecording && !row.enrolledVoices.isEmpty())
        menu.append(submenu(QStringLiteral("Enhance Voice"), enhanceItems(row)));
    menu.append(separator());
    menu.append(action(QStringLiteral("Delete Segment"), Command { Command::Kind::remove }));
    menu.append(separator());
    menu.append(action(QStringLiteral("Copy"), Command { Command::Kind::copy }));
    menu.append(action(QStringLiteral("Select All"), Command { Command::Kind::selectAll }));
    return menu;
}

namespace
{

// Adds the items to menu in order and calls itself for each submenu, handing down the same context
// and run. Qt takes an ampersand in a menu title as a mnemonic mark, which is why titles, speaker
// names among them, pass through literalAmpersands().
void fill(QMenu* menu, const QList<Item>& items, QObject* context, const std::function<void(const Command&)>& run)
{
    for (const Item& item : items) {
        switch (item.kind) {
        case Item::Kind::separator:
            menu->addSeparator();
            break;
        case Item::Kind::submenu: {
            QMenu* child = menu->addMenu(PlainText::literalAmpersands(item.title));
            child->setEnabled(item.enabled);
            fill(child, item.children, context, run);
            break;
        }
        case Item::Kind::action: {
            QAction* entry = menu->addAction(PlainText::literalAmpersands(item.title));
            entry->setEnabled(item.enabled);
            if (item.command.has_value()) {
                // The lambda holds copies of command and run, because items and run are references
                // that may be gone by the time the user chooses.
                QObject::connect(
                    entry, &QAction::triggered, context, [context = QPointer(context), command = *item.command, run] {
                        // The zero timer lets the menu finish closing before run is called, which
                        // matters when run opens a dialog. The inner lambda has its own copies
                        // too, since the menu and its connections may be deleted before the timer
                        // fires.
                        QTimer::singleShot(0, context.data(), [context, command, run] {
                            if (context)
                                run(command);
                        });
                    });
            }
            break;
        }
        }
    }
}

} // namespace

QMenu* TranscriptMenuBuilder::toMenu(
    const QList<Item>& items, QObject* context, std::function<void(const Command&)> run, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    // Once shown and closed, the menu deletes itself, so the caller must not keep the returned
    // pointer past that. The caller also has to show it; until then only parent's destruction
    // frees it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    fill(menu, items, context, run);
    return menu;
}
