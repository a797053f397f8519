/*
 * Turns the text of a finished voice command into its effect: text typed at the cursor, a new note
 * file, or a message to the AI chat. finish() trims the text and picks the path from the mode;
 * createVoiceNote() and sendToAIChat() carry out the two longer ones. The service callbacks are
 * the only state, so nothing carries over between commands. The manager's poll also calls
 * dictationRest() while the key is held, so streamed and final text are cut by one rule.
 */
#include "voice/VoiceCommandCompletion.h"

#include <QDir>
#include <QFileInfo>

#include "base/FileOps.h"
#include "base/Graphemes.h"
#include "base/Logging.h"
#include "notes/BlockNoteFile.h"

VoiceCommandCompletion::VoiceCommandCompletion(Services services)
    : m_services(std::move(services))
{ }

// Walks whole code points, not UTF-16 units, so a letter stored as a surrogate pair still counts
// as a letter. Text such as "?!..." gives false.
bool VoiceCommandCompletion::isSubstantive(const QString& trimmed)
{
    if (trimmed.isEmpty())
        return false;
    for (const char32_t c : trimmed.toUcs4()) {
        if (QChar::isLetterOrNumber(c) || QChar::isMark(c))
            return true;
    }
    return false;
}

QString VoiceCommandCompletion::dictationRest(const QString& trimmed, int alreadyInserted)
{
    // Covers an empty text and a final text no longer than what was streamed: typed text is not
    // taken back, so there is nothing to add.
    if (alreadyInserted >= Graphemes::count(trimmed))
        return {};
    // The count is in clusters but mid() wants UTF-16 units, so the size of the streamed prefix
    // serves as the offset. "Hi there" with 2 streamed leaves " there"; "Hi.There" with 3 leaves
    // "There", which then gets a space in front.
    QString rest = trimmed.mid(Graphemes::first(trimmed, alreadyInserted).size());
    if (alreadyInserted >= 1 && !rest.startsWith(u' '))
        rest.prepend(u' ');
    return rest;
}

QString VoiceCommandCompletion::aiMessage(const QString& selection, const QString& command)
{
    return QStringLiteral("I have the following text selected:\n\n---\n") + selection + QStringLiteral("\n---\n\n")
        + command;
}

// The whole text becomes one run in one paragraph, and `uuid` identifies that block, not the file.
Expected<QByteArray, QString> VoiceCommandCompletion::voiceNoteBytes(
    const QString& title, const QString& text, const QString& uuid)
{
    const JSONValue block = JSONValue::object({
        { QStringLiteral("children"), JSONValue::array({}) },
        { QStringLiteral("content"),
            JSONValue::array({ JSONValue::object({
                { QStringLiteral("styles"), JSONValue::object({}) },
                { QStringLiteral("text"), JSONValue::string(text) },
                { QStringLiteral("type"), JSONValue::string(QStringLiteral("text")) },
            }) }) },
        { QStringLiteral("id"), JSONValue::string(uuid) },
        { QStringLiteral("props"),
            JSONValue::object({
                { QStringLiteral("backgroundColor"), JSONValue::string(QStringLiteral("default")) },
                { QStringLiteral("textAlignment"), JSONValue::string(QStringLiteral("left")) },
                { QStringLiteral("textColor"), JSONValue::string(QStringLiteral("default")) },
            }) },
        { QStringLiteral("type"), JSONValue::string(QStringLiteral("paragraph")) },
    });
    BlockNoteFile file;
    file.version = 1;
    file.title = title;
    file.blocks = { block };
    auto bytes = file.toJSON();
    if (!bytes)
        return makeUnexpected(QStringLiteral("Failed to serialize voice note"));
    return *bytes;
}

void VoiceCommandCompletion::finish(
    const std::optional<VoiceCommandMode>& mode, const QString& text, int lastInsertedLength)
{
    const QString trimmed = text.trimmed();
    // The manager leaves the mode out only together with an empty text, so its calls end in the
    // log line. Other text without a mode becomes a note even when it is punctuation alone, which
    // the voice note case below skips.
    if (!mode) {
        if (!trimmed.isEmpty())
            createVoiceNote(trimmed);
        else
            qCInfo(lcVoiceCommand).noquote()
                << QStringLiteral("Voice command deactivated \u2014 no text, skipping note creation");
        return;
    }
    switch (mode->kind) {
    case VoiceCommandMode::Kind::dictation: {
        // lastInsertedLength is what the polls typed while the key was held: for "hello world"
        // with 5 typed, only " world" is added here.
        const QString rest = trimmed.isEmpty() ? QString() : dictationRest(trimmed, lastInsertedLength);
        if (!rest.isEmpty())
            m_services.insertText(rest);
        qCInfo(lcVoiceCommand).noquote() << QStringLiteral(
            "Voice command deactivated \u2014 dictation complete (%1 chars, %2 streamed)")
                                                .arg(Graphemes::count(trimmed))
                                                .arg(lastInsertedLength);
        return;
    }
    case VoiceCommandMode::Kind::voiceNote:
        if (isSubstantive(trimmed))
            createVoiceNote(trimmed);
        else
            qCInfo(lcVoiceCommand).noquote()
                << QStringLiteral("Voice command deactivated \u2014 no substantive text, skipping note creation");
        return;
    case VoiceCommandMode::Kind::aiContext:
        if (isSubstantive(trimmed))
            sendToAIChat(trimmed, mode->selection);
        else
            qCInfo(lcVoiceCommand).noquote()
                << QStringLiteral("Voice command deactivated \u2014 no voice command, skipping AI");
        return;
    }
}

std::optional<QString> VoiceCommandCompletion::createVoiceNote(const QString& text)
{
    // Stamp and id are taken once, so attempts differ only by suffix: at 14:07:09 the title ends
    // in "-140709", then "-140709-2".
    const QString stamp = m_services.now().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    const QString folder = m_services.notesFolder();
    QDir().mkpath(folder);
    const QString uuid = m_services.newUuid();
    // Written as every note is (FileOps: whole, synced, then renamed onto a name it never replaces): a reader never
    // sees half a note, a crash after it was shown does not empty it, and a note written in the same second keeps
    // its file ("voice-...-2" then, its title to match).
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const QString title
            = QStringLiteral("voice-") + stamp + (attempt == 1 ? QString() : QStringLiteral("-%1").arg(attempt));
        const auto bytes = voiceNoteBytes(title, text, uuid);
        if (!bytes) {
            qCCritical(lcVoiceCommand).noquote() << bytes.error();
            return std::nullopt;
        }
        const QString path = QDir(folder).filePath(title + QStringLiteral(".blocknote"));
        const auto created = FileOps::createAtomically(path, *bytes);
        if (created) {
            qCInfo(lcVoiceCommand).noquote()
                << QStringLiteral("Voice note created: %1").arg(QFileInfo(path).fileName());
            m_services.refreshDocuments();
            m_services.openDocument(path);
            return path;
        }
        // Only a taken name leads to another attempt; any other failure ends the loop at once.
        if (created.error().kind != FileError::Kind::Exists) {
            qCCritical(lcVoiceCommand).noquote()
                << QStringLiteral("Failed to write voice note: %1").arg(created.error().message);
            return std::nullopt;
        }
    }
    // Reached once all 999 titles, from the bare one to "-999", are taken.
    qCCritical(lcVoiceCommand).noquote() << QStringLiteral("Failed to write voice note: no free name");
    return std::nullopt;
}

void VoiceCommandCompletion::sendToAIChat(const QString& command, const QString& selection)
{
    // The log gets at most the first 40 clusters of the command, and just the length of the
    // selection.
    qCInfo(lcVoiceCommand).noquote() << QStringLiteral("Sending to AI chat: command='%1' context=%2 chars")
                                            .arg(Graphemes::first(command, 40))
                                            .arg(Graphemes::count(selection));
    const QString message = aiMessage(selection, command);
    m_services.raiseWindow();
    m_services.showChatPanel();
    m_services.sendMessage(message);
}
