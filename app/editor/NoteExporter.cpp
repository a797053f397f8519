/*
 * Converts note files through a JavaScript page and delivers the text to a file or the clipboard.
 * exportToFile() and copyToClipboard() both go through convert(), which reads the note, asks
 * withPage() for a page and runs the page's function on the note's blocks. withPage() prefers the
 * borrowed page, then a ready page of its own, and otherwise queues the request in m_waiting until
 * ownPageSettled() answers it. A completion may therefore run before convert() returns or much
 * later, so the requester is held by a QPointer.
 */
#include "editor/NoteExporter.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "base/Clock.h"
#include "base/FileOps.h"
#include "editor/ExportPage.h"
#include "editor/PageAsyncCall.h"
#include "notes/BlockNoteFile.h"
#include "widgets/PlainText.h"

namespace
{

QString pageFunction(ExportFormat format)
{
    switch (format) {
    case ExportFormat::markdown:
        return QStringLiteral("exportMarkdown");
    case ExportFormat::html:
        return QStringLiteral("exportHTML");
    case ExportFormat::fullHTML:
        return QStringLiteral("exportFullHTML");
    }
    return {};
}

} // namespace

NoteExporter::NoteExporter(QObject* parent)
    : QObject(parent)
{ }

NoteExporter::~NoteExporter()
{
    // The page made for the job ends its calls as it goes: they find the exporter closing and do nothing.
    m_closing = true;
    m_waiting.clear();
    // Deleted here rather than left to the QObject parent, which would do it after m_closing and
    // the other members are gone.
    delete m_ownPage;
    // The dialogs belong to whichever window was active, not to the exporter.
    delete m_dialog;
    delete m_alert;
}

QString NoteExporter::describe(ExportError error)
{
    switch (error) {
    case ExportError::editorNotReady:
        return QStringLiteral("The editor is not loaded. Open any note first, then try again.");
    case ExportError::fileReadFailed:
        return QStringLiteral("Could not read the .blocknote file.");
    case ExportError::conversionReturnedNil:
        return QStringLiteral("The editor returned no content for the conversion.");
    }
    return {};
}

void NoteExporter::setPage(PageAsyncCall* page)
{
    m_page = page;
    releaseIdleOwnPage();
}

ExportPage* NoteExporter::ownPage() const
{
    return m_ownPage;
}

void NoteExporter::withPage(PageUse use)
{
    if (m_page) {
        use(m_page, QString());
        return;
    }
    if (m_ownPage && m_ownPage->isReady()) {
        use(m_ownPage->calls(), QString());
        return;
    }
    // The first request starts the page and later ones join the queue, so ten exports during the
    // load still share a single page.
    m_waiting.push_back(std::move(use));
    if (m_ownPage)
        return;
    auto* page = new ExportPage(Clock::system(), this);
    m_ownPage = page;
    connect(page, &ExportPage::ready, this, [this] { ownPageSettled(QString()); });
    connect(page, &ExportPage::failed, this, [this, page](const QString& reason) {
        // The next conversion makes a fresh page.
        if (m_ownPage == page)
            m_ownPage = nullptr;
        // The page is still emitting failed(), so its deletion waits for the event loop.
        page->deleteLater();
        ownPageSettled(reason);
    });
}

void NoteExporter::ownPageSettled(const QString& failure)
{
    // Emptied before the loop: a callback that asks for a page again may append to m_waiting,
    // which would upset the iteration.
    std::vector<PageUse> waiting = std::exchange(m_waiting, {});
    PageAsyncCall* calls = failure.isEmpty() && m_ownPage ? m_ownPage->calls() : nullptr;
    for (PageUse& use : waiting)
        use(calls, failure);
}

void NoteExporter::releaseIdleOwnPage()
{
    // An editor page lends itself again: the page made for the job goes once nothing waits on it.
    if (!m_page || !m_ownPage || !m_waiting.empty() || (m_ownPage->calls() && m_ownPage->calls()->pendingCount() > 0))
        return;
    // May run inside the completion of one of this page's calls, so the deletion is deferred.
    m_ownPage->deleteLater();
    m_ownPage = nullptr;
}

PageAsyncCall* NoteExporter::page() const
{
    return m_page;
}

QFileDialog* NoteExporter::saveDialog() const
{
    return m_dialog;
}

QMessageBox* NoteExporter::alert() const
{
    return m_alert;
}

QString NoteExporter::withTitle(const QString& page, const QString& title)
{
    const QString head = QStringLiteral("<head>");
    const qsizetype at = page.indexOf(head);
    if (at < 0)
        return page;
    QString titled = page;
    // If the tag starts at 20, the title goes in at 26, right behind it; a title such as A&B is
    // written as A&amp;B, so that it stays text.
    titled.insert(at + head.size(), u"\n<title>"_qs + title.toHtmlEscaped() + u"</title>");
    return titled;
}

QString NoteExporter::suggestedFileName(const QString& notePath, ExportFormat format)
{
    // Only the last suffix is dropped: plan.v2.blocknote gives plan.v2.md.
    const QString base = QFileInfo(notePath).completeBaseName();
    return base + (format == ExportFormat::markdown ? u".md" : u".html");
}

void NoteExporter::convert(
    const QString& notePath, ExportFormat format, QObject* context, std::function<void(const Converted&)> completion)
{
    const auto note = BlockNoteFile::read(notePath);
    const auto blocks = note ? note->file.blocksJSONString() : std::nullopt;
    if (!blocks) {
        completion(makeUnexpected(describe(ExportError::fileReadFailed)));
        return;
    }
    const QString function = pageFunction(format);
    // A whole page is named after its note, as a browser's tab shows it.
    const QString title = format == ExportFormat::fullHTML
        ? (note->file.title.isEmpty() ? QFileInfo(notePath).completeBaseName() : note->file.title)
        : QString();
    QPointer<QObject> guard(context);
    withPage([this, guard, function, title, blocks = *blocks, completion = std::move(completion)](
                 PageAsyncCall* page, const QString& failure) {
        if (!guard)
            return;
        if (!page) {
            completion(makeUnexpected(failure.isEmpty() ? describe(ExportError::editorNotReady) : failure));
            return;
        }
        // The blocks travel as an argument, and only the function's name is pasted into the
        // script. A page without the function returns null, which is no string and so ends as
        // conversionReturnedNil; an exception in the page arrives as its own message.
        page->call(
            u"if (!window."_qs + function + u") return null;\nreturn await window." + function + u"(blocksJSON);",
            { { QStringLiteral("blocksJSON"), blocks } }, guard,
            [this, title, completion](const PageAsyncCall::Result& result) {
                if (m_closing)
                    return;
                // A null title marks the formats that are not a whole page, whose text goes out
                // unchanged.
                if (!result)
                    completion(makeUnexpected(result.error()));
                else if (result.value().typeId() != QMetaType::QString)
                    completion(makeUnexpected(describe(ExportError::conversionReturnedNil)));
                else if (!title.isNull())
                    completion(withTitle(result.value().toString(), title));
                else
                    completion(result.value().toString());
                // PageAsyncCall takes a call off its list before completing it, so this conversion
                // no longer holds back the release of the page.
                releaseIdleOwnPage();
            });
    });
}

void NoteExporter::exportToFile(const QString& notePath, ExportFormat format)
{
    convert(notePath, format, this, [this, notePath, format](const Converted& converted) {
        if (!converted) {
            showErrorAlert(u"Export failed: "_qs + converted.error());
            return;
        }
        // A new export replaces a save dialog still open from an earlier one; a closed dialog
        // deletes itself and leaves m_dialog null.
        delete m_dialog;
        auto* dialog = new QFileDialog(QApplication::activeWindow());
        m_dialog = dialog;
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setDirectory(QFileInfo(notePath).absolutePath());
        dialog->setNameFilter(
            format == ExportFormat::markdown ? QStringLiteral("Markdown (*.md)") : QStringLiteral("HTML (*.html)"));
        dialog->setDefaultSuffix(format == ExportFormat::markdown ? QStringLiteral("md") : QStringLiteral("html"));
        dialog->selectFile(suggestedFileName(notePath, format));
        // Copied because the result ends with this callback; the file gets the text as converted,
        // even if the note changes while the dialog is open.
        const QString text = converted.value();
        connect(dialog, &QFileDialog::fileSelected, this, [this, text](const QString& path) { save(path, text); });
        dialog->open();
    });
}

void NoteExporter::save(const QString& path, const QString& text)
{
    // Whole or not at all: a disk that takes part of the text keeps no file, and the alert says why.
    if (const auto written = FileOps::writeAtomically(path, text.toUtf8()); !written) {
        showErrorAlert(u"Failed to save file: "_qs + written.error().message);
        return;
    }
    emit exported(path);
}

void NoteExporter::copyToClipboard(const QString& notePath, ExportFormat format)
{
    convert(notePath, format, this, [this](const Converted& converted) {
        if (!converted) {
            showErrorAlert(u"Copy failed: "_qs + converted.error());
            return;
        }
        QGuiApplication::clipboard()->setText(converted.value());
        emit exported(QString());
    });
}

void NoteExporter::showErrorAlert(const QString& text)
{
    // Only the latest alert stays; an earlier one still open is removed.
    delete m_alert;
    // The informative text holds file and page texts.
    QMessageBox* alert = PlainText::messageBox(QApplication::activeWindow(), QMessageBox::Warning,
        QStringLiteral("Export Error"), QStringLiteral("Export Error"), text, QMessageBox::Ok);
    m_alert = alert;
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->open();
}
