/*
 * Exercises the path of an export: a note file is read, converted to Markdown or HTML by script in
 * a web page, and then saved through a file dialog or put on the clipboard. The page is either the
 * one a ready editor view lends to the exporter or one the exporter loads for the job, and the
 * fixtures differ in which of the two they set up. Success is seen through the exported signal,
 * failure through an alert, and both arrive by way of the event loop, so the tests start an action
 * and then wait. The stub page gives answers the tests choose; the built page shows what real
 * conversions contain.
 */
#include <cerrno>
#include <cstring>

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "EditorFixture.h"
#include "FileSizeLimit.h"
#include "editor/ExportPage.h"
#include "editor/NoteExporter.h"

namespace
{

// The note exporter with the stub page (its functions answer as the test sets them) and with the built page.
class NoteExporterTest : public EditorFixture
{
protected:
    // The note's name, Plan, is what the suggested file names are built from, and its text, "Plan
    // text", is what the tests look for in the output.
    void SetUp() override
    {
        EditorFixture::SetUp();
        m_note = writeNote(u"Plan"_qs, u"Plan text"_qs);
    }

    // Until page() is set, an export would run on a page of the exporter's own. A failed ASSERT
    // returns from this helper only, so the calling test still goes on.
    void makeReadyPage()
    {
        makeReadyView();
        ASSERT_TRUE(editortest::waitFor([this] { return m_exporter.page() != nullptr; }));
    }

    /// Runs `action` and returns the informative text of the alert it opens, closing it.
    QString alertOf(const std::function<void()>& action)
    {
        action();
        // The placeholder matches no expected text, so a missing alert shows up as a readable
        // mismatch in the caller instead of a null dereference here.
        if (!editortest::waitFor([this] { return m_exporter.alert() != nullptr; }))
            return u"(no alert)"_qs;
        QMessageBox* alert = m_exporter.alert();
        EXPECT_EQ(alert->text(), u"Export Error");
        EXPECT_EQ(alert->icon(), QMessageBox::Warning);
        EXPECT_EQ(alert->standardButtons(), QMessageBox::Ok);
        EXPECT_EQ(alert->textFormat(), Qt::PlainText);
        const QString text = alert->informativeText();
        // The alert has to be gone before returning: the next call waits for a non-null alert()
        // and would take a leftover one for its own.
        alert->close();
        testsupport::drainEvents();
        return text;
    }

    // Returns null after a failed wait, so callers check the pointer before they use it.
    QFileDialog* waitForDialog()
    {
        EXPECT_TRUE(editortest::waitFor([this] { return m_exporter.saveDialog() != nullptr; }));
        return m_exporter.saveDialog();
    }

    // Declared before its installer, so it is built first and destroyed last; the installer refers
    // to it for its whole life.
    NoteExporter m_exporter;
    NoteExporter::Installer m_installedExporter { m_exporter };
    QString m_note;
};

// No view is made at the start, so the exporter has no lent page and must load its own. The same
// page is then given up when a view becomes ready.
TEST_F(NoteExporterTest, WithNoEditorOnScreenExportAndCopyConvertOnAPageMadeForTheJob)
{
    const QString target = m_data.filePath(u"Plan.md"_qs);
    QSignalSpy exported(&m_exporter, &NoteExporter::exported);
    m_exporter.exportToFile(m_note, ExportFormat::markdown);
    QFileDialog* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr) << qPrintable(m_exporter.alert() ? m_exporter.alert()->informativeText() : QString());
    EXPECT_EQ(QFileInfo(dialog->selectedFiles().value(0)).fileName(), u"Plan.md");
    dialog->selectFile(target);
    // accept() is protected in QFileDialog but public in QDialog. The cast makes the call
    // possible, and as the method is virtual, the file dialog's own version still runs.
    static_cast<QDialog*>(dialog)->accept();
    // The signal may already have come during accept(), and wait() notices only signals that
    // arrive after it starts. Without the count check such an early signal would end in a timeout.
    ASSERT_TRUE(exported.count() == 1 || exported.wait(60000));
    const QByteArray written = readFile(target);
    EXPECT_TRUE(written.startsWith("md:[")) << written.constData();
    EXPECT_TRUE(written.contains("Plan text"));

    m_exporter.copyToClipboard(m_note, ExportFormat::markdown);
    // The spy already holds the signal of the file export, so the count is no help here; wait()
    // asks for a further one.
    ASSERT_TRUE(exported.wait(60000));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(u"Plan text"))
        << qPrintable(QGuiApplication::clipboard()->text());
    EXPECT_EQ(m_exporter.alert(), nullptr);

    // Once an editor page lends itself again, the page made for the job goes.
    ASSERT_NE(m_exporter.ownPage(), nullptr);
    makeReadyPage();
    EXPECT_TRUE(editortest::waitFor([this] { return m_exporter.ownPage() == nullptr; }));
}

TEST_F(NoteExporterTest, WithoutAnEmbeddedPageExportAndCopySayWhy)
{
    QTemporaryDir empty;
    // An empty folder as the root leaves the exporter no page to load. The reason is the same for
    // both actions, and only the prefix tells an export from a copy.
    EditorWebEngine::setPageRoot(empty.path());
    const QString missing = ExportPage::missingPageText();
    EXPECT_EQ(alertOf([&] { m_exporter.exportToFile(m_note, ExportFormat::markdown); }), u"Export failed: " + missing);
    EXPECT_EQ(alertOf([&] { m_exporter.copyToClipboard(m_note, ExportFormat::html); }), u"Copy failed: " + missing);
}

TEST_F(NoteExporterTest, EachFailureGivesItsText)
{
    makeReadyPage();
    const QString notNote = m_data.filePath(u"Broken.blocknote"_qs);
    QFile broken(notNote);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a note");
    broken.close();
    const QString unreadable = NoteExporter::describe(NoteExporter::ExportError::fileReadFailed);
    const QString nothing = NoteExporter::describe(NoteExporter::ExportError::conversionReturnedNil);
    // The first two rows fail while the note is read, so the answer plays no part. An answer that
    // is not a string, null or 3, counts as no result, and so does a function the page lacks. A
    // function that throws passes its own message on.
    const struct
    {
        const char* name;
        QString path;
        ExportFormat format;
        QString answer; // what the stub's Markdown function answers, as script
        QString text;
    } cases[] = {
        { "missing file", m_data.filePath(u"Gone.blocknote"_qs), ExportFormat::markdown, u"undefined"_qs, unreadable },
        { "not a note", notNote, ExportFormat::markdown, u"undefined"_qs, unreadable },
        { "null answer", m_note, ExportFormat::markdown, u"null"_qs, nothing },
        { "number answer", m_note, ExportFormat::markdown, u"3"_qs, nothing },
        { "absent function", m_note, ExportFormat::fullHTML, u"undefined"_qs, nothing },
        { "function throws", m_note, ExportFormat::html, u"undefined"_qs, u"stub export failure"_qs },
    };
    for (const auto& c : cases) {
        // The trailing true is the value of the whole script, so evaluating it gives the same
        // plain result for each answer, undefined included.
        evaluate(u"window.exportAnswer = "_qs + c.answer + u"; true");
        EXPECT_EQ(alertOf([&] { m_exporter.exportToFile(c.path, c.format); }), u"Export failed: " + c.text) << c.name;
        EXPECT_EQ(alertOf([&] { m_exporter.copyToClipboard(c.path, c.format); }), u"Copy failed: " + c.text) << c.name;
        // The conversion comes before the question where to save, so a failed one must not open
        // the dialog.
        EXPECT_EQ(m_exporter.saveDialog(), nullptr) << c.name;
    }
}

// The title goes directly after the line with the opening head tag, ahead of what was there, and
// "a<b" becomes "a&lt;b". Text without a head comes back unchanged.
TEST(NoteExporterTitle, GoesFirstInTheHeadEscaped)
{
    EXPECT_EQ(NoteExporter::withTitle(u"<html>\n<head>\n<meta>\n</head></html>"_qs, u"a<b"_qs),
        u"<html>\n<head>\n<title>a&lt;b</title>\n<meta>\n</head></html>"_qs);
    EXPECT_EQ(NoteExporter::withTitle(u"<p>no head</p>"_qs, u"x"_qs), u"<p>no head</p>"_qs);
}

TEST_F(NoteExporterTest, SavingOffersTheNotesNameAndWritesOnlyWhenConfirmed)
{
    // The name is the note's file name with its extension exchanged; both HTML formats share
    // .html.
    EXPECT_EQ(NoteExporter::suggestedFileName(m_note, ExportFormat::markdown), u"Plan.md");
    EXPECT_EQ(NoteExporter::suggestedFileName(m_note, ExportFormat::html), u"Plan.html");
    EXPECT_EQ(NoteExporter::suggestedFileName(m_note, ExportFormat::fullHTML), u"Plan.html");
    makeReadyPage();
    const QString target = m_data.filePath(u"Plan.md"_qs);

    m_exporter.exportToFile(m_note, ExportFormat::markdown);
    QFileDialog* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_FALSE(dialog->testOption(QFileDialog::ShowDirsOnly));
    EXPECT_FALSE(dialog->testOption(QFileDialog::ReadOnly));
    EXPECT_EQ(dialog->nameFilters(), QStringList { u"Markdown (*.md)"_qs });
    ASSERT_EQ(dialog->selectedFiles().size(), 1);
    EXPECT_EQ(QFileInfo(dialog->selectedFiles().first()).fileName(), u"Plan.md");
    // Cancelling is no failure: no file appears and no alert opens. Draining the events lets the
    // dialog go, so that the next waitForDialog() does not find this one.
    dialog->reject();
    testsupport::drainEvents();
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_EQ(m_exporter.alert(), nullptr);

    QSignalSpy exported(&m_exporter, &NoteExporter::exported);
    m_exporter.exportToFile(m_note, ExportFormat::markdown);
    dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->selectFile(target);
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_TRUE(exported.count() == 1 || exported.wait(60000));
    // The signal's first argument is the path that was written.
    EXPECT_EQ(exported.first().first().toString(), target);
    const QByteArray written = readFile(target);
    EXPECT_TRUE(written.startsWith("md:[")) << written.constData();
    EXPECT_TRUE(written.contains("Plan text"));

    // A read-only folder; where the test runs as root, which writes into any folder, a plain file stands in for
    // the folder.
    m_exporter.exportToFile(m_note, ExportFormat::html);
    // The export was started above, so the action is empty and only the alert is awaited. The
    // stub's HTML function throws until the next line replaces it.
    EXPECT_EQ(alertOf([&] {}), u"Export failed: stub export failure");
    evaluate(QStringLiteral("window.exportHTML = async () => 'html'; true"));
    const QString folder = m_data.filePath(u"locked"_qs);
    ASSERT_TRUE(QDir().mkdir(folder));
    // Read and execute without write: the folder can be entered, but no file can be created in it.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    QString blocked = folder + u"/Plan.html";
    if (QFileInfo(folder).isWritable()) {
        const QString plain = m_data.filePath(u"plain"_qs);
        QFile(plain).open(QIODevice::WriteOnly);
        // A path below a plain file cannot be opened by any user, as the parent is no directory.
        blocked = plain + u"/Plan.html";
    }
    // The dialog has to be answered inside the action, because the alert comes only after the save
    // was tried.
    const QString text = alertOf([&] {
        m_exporter.exportToFile(m_note, ExportFormat::html);
        if (QFileDialog* d = waitForDialog()) {
            EXPECT_EQ(d->nameFilters(), QStringList { u"HTML (*.html)"_qs });
            EXPECT_EQ(QFileInfo(d->selectedFiles().value(0)).fileName(), u"Plan.html");
            d->selectFile(blocked);
            static_cast<QDialog*>(d)->accept();
        }
    });
    // The reason after the prefix depends on which of the two obstacles was used, so the checks
    // ask only that there is one.
    EXPECT_TRUE(text.startsWith(u"Failed to save file: ")) << qPrintable(text);
    EXPECT_GT(text.size(), qsizetype(std::char_traits<char16_t>::length(u"Failed to save file: ")));

    // A disk with room for part of the text: nothing is kept, and the alert gives the system's reason. (The
    // offered name, free again.)
    evaluate(QStringLiteral("window.exportMarkdown = async () => 'Paragraph of a long note. '.repeat(500); true"));
    const QString full = target;
    // The earlier export left this file behind. With it gone, the last check of this test can tell
    // that the failed write left nothing.
    ASSERT_TRUE(QFile::remove(full));
    const QString fullText = alertOf([&] {
        m_exporter.exportToFile(m_note, ExportFormat::markdown);
        if (QFileDialog* d = waitForDialog()) {
            // The text is 26 characters repeated 500 times, 13000 bytes, so a limit of 4096 stops
            // the write partway. The limit ends with this block, which means the write has to be
            // tried within accept(). No file is selected, so the offered name is used.
            const testsupport::FileSizeLimit room(4096);
            ASSERT_TRUE(room.active());
            static_cast<QDialog*>(d)->accept();
        }
    });
    const QString expected = u"Failed to save file: Could not write \u201c" + full + u"\u201d: "
        + QString::fromLocal8Bit(std::strerror(EFBIG));
    EXPECT_EQ(fullText.toStdString(), expected.toStdString());
    EXPECT_FALSE(QFileInfo::exists(full));
}

TEST_F(NoteExporterTest, CopyPutsTheTextOnTheClipboard)
{
    makeReadyPage();
    // The doubled backslash leaves the escape for the script to decode, so the é is made in the
    // page and must survive the way back to the clipboard.
    evaluate(QStringLiteral("window.exportAnswer = 'copied \\u00e9'; true"));
    QSignalSpy exported(&m_exporter, &NoteExporter::exported);
    m_exporter.copyToClipboard(m_note, ExportFormat::markdown);
    ASSERT_TRUE(exported.wait(60000));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"copied é");
}

// The built page's own conversions.
class NoteExporterPageTest : public NoteExporterTest
{
protected:
    // The root has to be set before makeView(), as the view loads its page from there.
    void SetUp() override
    {
        NoteExporterTest::SetUp();
        EditorWebEngine::setPageRoot(QStringLiteral(":/editor"));
        makeView();
        ASSERT_TRUE(editortest::waitFor([this] { return m_exporter.page() != nullptr; }));
    }

    // Waits for the callback and flattens its outcome to a string. A failure comes back as
    // "(failed: reason)", so a check on the contents fails with the reason in its output.
    QString convert(const QString& path, ExportFormat format)
    {
        std::optional<NoteExporter::Converted> result;
        m_exporter.convert(
            path, format, &m_context, [&](const NoteExporter::Converted& converted) { result = converted; });
        EXPECT_TRUE(editortest::waitFor([&] { return result.has_value(); }));
        if (!result || !*result)
            return u"(failed: "_qs + (result ? result->error() : QString()) + u")";
        return result->value();
    }

    QString fixture()
    {
        const QString path = m_data.filePath(u"fixture.blocknote"_qs);
        QFile::copy(QStringLiteral(":/editor-fixtures/note.blocknote"), path);
        return path;
    }

    QObject m_context;
};

// The built page, loaded for the job: no editor view exists.
class NoteExporterOwnPageTest : public NoteExporterTest
{
protected:
    void SetUp() override
    {
        NoteExporterTest::SetUp();
        EditorWebEngine::setPageRoot(QStringLiteral(":/editor"));
    }
    QObject m_context;
};

TEST_F(NoteExporterOwnPageTest, TheBuiltPageConvertsWithoutAnyEditorOnScreen)
{
    const QString path = m_data.filePath(u"fixture.blocknote"_qs);
    ASSERT_TRUE(QFile::copy(QStringLiteral(":/editor-fixtures/note.blocknote"), path));
    std::optional<NoteExporter::Converted> result;
    m_exporter.convert(path, ExportFormat::markdown, &m_context,
        [&](const NoteExporter::Converted& converted) { result = converted; });
    ASSERT_TRUE(editortest::waitFor([&] { return result.has_value(); }));
    ASSERT_TRUE(*result) << qPrintable(result->error());
    EXPECT_TRUE(result->value().contains(u"* [x] Checked item")) << qPrintable(result->value());
    // Still null after the conversion: no view lent a page, so the work was done on the exporter's
    // own.
    EXPECT_EQ(m_exporter.page(), nullptr);
}

TEST_F(NoteExporterPageTest, MarkdownHasTheChecklistAndHTMLTheColours)
{
    const QString path = fixture();
    const QString markdown = convert(path, ExportFormat::markdown);
    EXPECT_TRUE(markdown.contains(u"* [x] Checked item")) << qPrintable(markdown);
    EXPECT_TRUE(markdown.contains(u"* [ ] Open item")) << qPrintable(markdown);
    const QString html = convert(path, ExportFormat::html);
    EXPECT_TRUE(html.contains(u"Coloured")) << qPrintable(html);
    EXPECT_TRUE(html.contains(u"blue")) << qPrintable(html);
    EXPECT_TRUE(html.contains(u"yellow")) << qPrintable(html);
}

TEST_F(NoteExporterPageTest, FullHTMLIsAWholeDocumentWithoutScriptLinks)
{
    QJsonObject bad { { u"type"_qs, u"link"_qs }, { u"href"_qs, u"javascript:alert(1)"_qs },
        { u"content"_qs,
            QJsonArray { QJsonObject {
                { u"type"_qs, u"text"_qs }, { u"text"_qs, u"bad"_qs }, { u"styles"_qs, QJsonObject {} } } } } };
    QJsonObject good = bad;
    good[u"href"_qs] = u"https://ok.test/page"_qs;
    QJsonObject hidden = bad;
    // URL parsing strips leading spaces and drops tabs, and schemes ignore case, so a browser
    // still reads this as a javascript: link. A plain comparison with the start of the text would
    // miss it.
    hidden[u"href"_qs] = u" JaVa\tScRiPt:alert(2)"_qs;
    QJsonObject block { { u"type"_qs, u"paragraph"_qs }, { u"content"_qs, QJsonArray { bad, good, hidden } } };
    // Sources the editor keeps as they are: only the export's own cleaning drops them.
    QJsonObject image { { u"type"_qs, u"image"_qs },
        { u"props"_qs, QJsonObject { { u"url"_qs, u"javascript:alert(3)"_qs }, { u"caption"_qs, u"pic"_qs } } } };
    QJsonObject file2 { { u"type"_qs, u"file"_qs },
        { u"props"_qs, QJsonObject { { u"url"_qs, u"javascript:alert(4)"_qs }, { u"name"_qs, u"doc"_qs } } } };
    BlockNoteFile file;
    file.title = u"Links <b>&</b>"_qs;
    file.blocks = { JSONValue::fromJson(block).value(), JSONValue::fromJson(image).value(),
        JSONValue::fromJson(file2).value() };
    const QString path = m_data.filePath(u"Links.blocknote"_qs);
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(file.toJSON().value());
    out.close();

    for (const ExportFormat format : { ExportFormat::fullHTML, ExportFormat::html }) {
        const QString html = convert(path, format);
        EXPECT_FALSE(html.contains(u"javascript:", Qt::CaseInsensitive)) << qPrintable(html.right(2000));
        // Needed beside the check above: the link with a tab inside its scheme does not contain
        // "javascript:" even when case is ignored, but its "alert(2)" would be found here.
        EXPECT_FALSE(html.contains(u"alert(")) << qPrintable(html.right(2000));
        EXPECT_TRUE(html.contains(u"https://ok.test/page")) << qPrintable(html.right(2000));
        EXPECT_TRUE(html.contains(u">bad<")) << qPrintable(html.right(2000));
    }
    const QString full = convert(path, ExportFormat::fullHTML);
    EXPECT_TRUE(full.startsWith(u"<!DOCTYPE html>")) << qPrintable(full.left(200));
    EXPECT_TRUE(full.contains(u"<meta charset=\"utf-8\">"));
    // Named after the note, as a browser's tab shows it; the title is text, never markup.
    const qsizetype title = full.indexOf(u"<title>Links &lt;b&gt;&amp;&lt;/b&gt;</title>");
    // A title that was not found has index -1, which fails this comparison too, so no separate
    // check is needed.
    EXPECT_GT(title, full.indexOf(u"<head>"));
    EXPECT_LT(title, full.indexOf(u"</head>"));
    EXPECT_FALSE(convert(path, ExportFormat::html).contains(u"<title>"));
    EXPECT_TRUE(full.contains(u".bn-")) << "the editor's styles inline";
    const qsizetype styleEnd = full.indexOf(u"</style>");
    // An HTML parser ends a style element at the first closing style tag, even inside a CSS string
    // or comment. The check is stricter: the first "</" after the opening tag must already be the
    // real end.
    EXPECT_EQ(full.indexOf(u"</", full.indexOf(u"<style>")), styleEnd) << "nothing closes the style element early";
}

} // namespace
