#pragma once

#include <QString>

/// The kinds a note exports to: Markdown, an HTML fragment, a whole HTML page.
enum class ExportFormat { markdown, html, fullHTML };

// What the notes tree asks of the note exporter: both start at once and report their own failures. The editor
// implements it; the tree holds it without owning it.
//
// Thread rule: GUI thread only.
class NoteExportActions
{
public:
    virtual ~NoteExportActions() = default;
    /// Asks where to save the note at `notePath` as `format`, then writes it there.
    virtual void exportToFile(const QString& notePath, ExportFormat format) = 0;
    /// Puts the note at `notePath` on the clipboard as `format`.
    virtual void copyToClipboard(const QString& notePath, ExportFormat format) = 0;
};
