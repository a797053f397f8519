#pragma once

#include <functional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

#include "Expected.h"
#include "base/SharedInstance.h"
#include "sidebar/NoteExportActions.h"

class ExportPage;
class PageAsyncCall;
class QFileDialog;
class QMessageBox;

// Turns a note file into Markdown, an HTML fragment or a whole HTML page, and saves it where the user says or
// puts it on the clipboard. The conversion is the editor page's own (its exportMarkdown, exportHTML and
// exportFullHTML functions): the exporter borrows the page whose ready sequence ran last, whatever note it shows,
// and hands it the blocks read from the file, so the page's document is never touched. With no editor page alive
// (no note on screen), it loads a page made for the job (ExportPage) and keeps it until an editor page is lent
// again.
//
// Failures are shown in an "Export Error" alert; the save dialog and the alert open without blocking (open()).
// The composition root makes the one instance (shared()); the notes tree reaches it as its NoteExportActions.
//
// Thread rule: GUI thread only.
class NoteExporter : public QObject, public NoteExportActions, public SharedInstance<NoteExporter>
{
    Q_OBJECT

public:
    enum class ExportError { editorNotReady, fileReadFailed, conversionReturnedNil };
    using PageUse = std::function<void(PageAsyncCall* page, const QString& failure)>;
    static QString describe(ExportError error);

    using Converted = Expected<QString, QString>;

    explicit NoteExporter(QObject* parent = nullptr);
    ~NoteExporter() override;

    /// The page to convert with, from now on (ready step 5 of every editor page).
    void setPage(PageAsyncCall* page);
    PageAsyncCall* page() const;
    /// The page made for the job, while there is one.
    ExportPage* ownPage() const;

    /// Converts the note at `notePath`; the completion gets the text or the description of what failed.
    void convert(const QString& notePath, ExportFormat format, QObject* context,
        std::function<void(const Converted&)> completion);
    void exportToFile(const QString& notePath, ExportFormat format) override;
    void copyToClipboard(const QString& notePath, ExportFormat format) override;
    /// The "Export Error" alert with `text` as its informative text.
    void showErrorAlert(const QString& text);

    /// "<base>.md" or "<base>.html" for the note at `notePath`.
    static QString suggestedFileName(const QString& notePath, ExportFormat format);
    /// `page` (a whole HTML page as the editor page makes it) with `title`, escaped, as its <title>, first in its
    /// head; `page` as it is when it has no head.
    static QString withTitle(const QString& page, const QString& title);

    /// The open save dialog and alert, if any (tests drive them).
    QFileDialog* saveDialog() const;
    QMessageBox* alert() const;

signals:
    /// A file was written or the clipboard set: `target` is the file's path, or "" for the clipboard.
    void exported(const QString& target);

private:
    void save(const QString& path, const QString& text);
    /// Hands `use` the borrowed page, else the page made for the job once it is ready (making it first), else
    /// none and the reason.
    void withPage(PageUse use);
    void ownPageSettled(const QString& failure);
    void releaseIdleOwnPage();

    QPointer<PageAsyncCall> m_page;
    QPointer<ExportPage> m_ownPage;
    std::vector<PageUse> m_waiting;
    bool m_closing = false;
    QPointer<QFileDialog> m_dialog;
    QPointer<QMessageBox> m_alert;
};
