#pragma once

#include <QString>
#include <QStringList>

struct BlockNoteFile;

// The text rules of search: what of a note is searched, how a note's text is cut into the pieces that are scored
// one by one, and how snippets are shortened. Characters here are user-perceived characters (extended grapheme
// clusters), never bytes or UTF-16 units, so an emoji or a letter with its accents counts as one.
//
// Thread rule: plain functions, safe on any thread.
namespace SearchText
{

/// Longest snippet of a note's best piece, and of a transcript line's text, before "..." is put after it.
constexpr qsizetype kNoteSnippetLength = 140;
constexpr qsizetype kTranscriptSnippetLength = 120;
/// A note text without sentence breaks is scored in pieces of this many characters.
constexpr qsizetype kChunkLength = 200;

/// Trims spaces (every space separator) and tabs at both ends; line breaks stay.
QString trimmedOfSpaces(const QString& text);
/// The number of user-perceived characters.
qsizetype characterCount(const QString& text);
/// The text whole when it has at most `limit` characters; else its first `limit` characters and "...".
QString shortened(const QString& text, qsizetype limit);

/// The searchable text of the note `file` named `name` (its file name without the extension): its stored title
/// when that is the note's name, then every string under a key "text" at any depth of the blocks that is not only
/// spaces and tabs, joined by single spaces. A stored title other than the name is what the note was called before
/// it was renamed ("Untitled" for every new note): it is no longer the note's, so it is not searched.
QString extractText(const BlockNoteFile& file, const QString& name);
/// The pieces a note text is scored by: its sentences, cut at ".", "!", "?" and line breaks (a line feed, or a
/// carriage return and line feed) and trimmed of spaces;
/// a text with fewer than two sentences is one piece (whole, punctuation kept) or, when longer than 200
/// characters, consecutive pieces of 200 characters.
QStringList splitIntoSentences(const QString& text);

} // namespace SearchText
