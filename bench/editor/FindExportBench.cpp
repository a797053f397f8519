// Find in page and the note exporter on a 2,000-block note, on a private Xvfb: the time from a query change to
// the published count (target under 50 ms, so the find bar keeps up with typing), and the times of a Markdown
// and a full HTML export of that note.
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QUuid>
#include <QWebEngineView>

#include "BenchHome.h"
#include "InMemoryApiKeyStore.h"
#include "Wait.h"
#include "XvfbServer.h"
#include "agent/ApiKeyCache.h"
#include "base/Clock.h"
#include "base/DataFolder.h"
#include "base/SettingsKeys.h"
#include "editor/BlockNoteEditorCoordinator.h"
#include "editor/BlockNoteEditorView.h"
#include "editor/EditorPage.h"
#include "editor/EditorWebEngine.h"
#include "editor/NoteExporter.h"
#include "notes/DocumentManager.h"
#include "search/InDocumentSearch.h"
#include "state/AppState.h"

namespace
{

// Waits for the page's answer to a script, so that callers can use the value in an ordinary
// expression. The callback and this function share ownership of the result, which keeps it valid
// if the answer arrives after the 60 s limit. An unanswered script gives an invalid QVariant,
// which the callers' conversions read as 0.
QVariant evaluate(QWebEnginePage* page, const QString& script)
{
    auto result = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, [result](const QVariant& value) { *result = value; });
    testsupport::waitUntil([result] { return result->has_value(); }, std::chrono::seconds(60));
    return result->value_or(QVariant());
}

// Makes the note's content: paragraphs that share all their words and differ only in their number.
// A query on the shared words therefore hits every block, while one that includes a number can
// single out one block.
QJsonArray manyBlocks(int count)
{
    QJsonArray blocks;
    for (int i = 0; i < count; ++i) {
        const QJsonObject run { { u"type"_qs, u"text"_qs },
            { u"text"_qs, QStringLiteral("Paragraph %1 of a long note, with a few words in it.").arg(i) },
            { u"styles"_qs, QJsonObject {} } };
        blocks.append(QJsonObject { { u"type"_qs, u"paragraph"_qs }, { u"content"_qs, QJsonArray { run } } });
    }
    return blocks;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!useTemporaryHome(home))
        return 1;
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Must outlive the QApplication, so it is declared before it and outside the block that starts
    // it.
    testsupport::XvfbServer xvfb;
    {
        // Only one application object may exist at a time, so this one ends with the block, before
        // the QApplication is made. The separate count leaves argc untouched for the real one.
        int coreArgc = 1;
        QCoreApplication core(coreArgc, argv);
        if (!xvfb.start()) {
            std::fprintf(stderr, "Xvfb: %s\n", qPrintable(xvfb.errorText()));
            return 1;
        }
    }
    qputenv("DISPLAY", xvfb.display().toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    EditorWebEngine::prepare();
    QApplication app(argc, argv);

    QSettings().setValue(SettingsKeys::kDataFolder.name(), home.path());
    DataFolder folder;
    DocumentManager documents(folder);
    AppState state(documents, Clock::system());
    InMemoryApiKeyStore store;
    ApiKeyCache keys(store);
    InDocumentSearch search;
    // Declared after the search object it refers to, and so destroyed before it; the exporter and
    // its installer follow the same order.
    const InDocumentSearch::Installer installedSearch(search);
    NoteExporter exporter;
    const NoteExporter::Installer installedExporter(exporter);

    constexpr int kBlocks = 2000;
    BlockNoteFile big;
    big.title = QStringLiteral("Big");
    big.blocks = JSONValue::fromJson(manyBlocks(kBlocks)).value().toArray();
    const QString path = home.filePath(QStringLiteral("big.blocknote"));
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    out.write(big.toJSON().value());
    out.close();

    BlockNoteEditorView view(state, keys, Clock::system());
    view.resize(900, 700);
    view.show();
    state.openDocument(path);
    // There is no separate wait for the page to be ready here. Until the editor exists the script
    // yields undefined, which converts to 0, so the loop goes on asking until all 2,000 blocks are
    // in the document.
    testsupport::waitUntil(
        [&] {
            return evaluate(view.page(),
                       QStringLiteral("window.blocknoteEditor && "
                                      "window.blocknoteEditor.document.length"))
                       .toInt()
                == kBlocks;
        },
        std::chrono::seconds(60));
    if (view.coordinator()->usesFindTextFallback())
        std::printf("the page has no custom highlights: the figures are the web engine's find\n");

    // The smallest and the largest size run twice, so a first call can be told from a repeated
    // one, and the three sizes show how the time grows with the note.
    for (const int count : { 100, 100, 500, 2000, 2000 }) {
        // The time is taken inside the page with performance.now(), after the slice is made, so
        // neither the copying of the blocks nor the trip between the processes is counted.
        const QVariant ms = evaluate(view.page(),
            u"(() => { const e = window.blocknoteEditor; const b = e.document.slice(0, "_qs + QString::number(count)
                + u"); const t = performance.now(); e.blocksToMarkdownLossy(b); return performance.now() - t; })()");
        std::printf("in the page: blocksToMarkdownLossy of %d blocks: %.0f ms\n", count, ms.toDouble());
    }
    // Typing "a long note" one key at a time, then a word with one match and one with none.
    const QStringList queries { u"a"_qs, u"a "_qs, u"a l"_qs, u"a lo"_qs, u"a lon"_qs, u"a long"_qs, u"a long n"_qs,
        u"a long note"_qs, u"Paragraph 1999 "_qs, u"absent"_qs };
    double total = 0;
    double worst = 0;
    for (const QString& query : queries) {
        // A fresh random ID stands in for the previous result, so any published list differs from
        // it. Without it, two queries in a row with the same matches, or an empty list after an
        // empty list, would show no change and the wait would run to its limit. It is set before
        // the timer starts.
        const QList<QUuid> sentinel { QUuid::createUuid() };
        search.setMatchingEntryIDs(sentinel);
        QElapsedTimer timer;
        timer.start();
        // Called on the coordinator directly, so the time runs from the query change itself and
        // leaves out the handling of key presses.
        view.coordinator()->findInPage(query);
        testsupport::waitUntil([&] { return search.matchingEntryIDs() != sentinel; }, std::chrono::seconds(60));
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        total += ms;
        // Kept beside the mean because one slow query can hide in it: nine queries of 10 ms and
        // one of 110 ms average 20 ms, under the target, while the worst is well over it.
        worst = std::max(worst, ms);
        std::printf("find \"%s\": %lld matches in %.1f ms\n", qPrintable(query),
            qlonglong(search.matchingEntryIDs().size()), ms);
    }
    std::printf("query change to published count: mean %.1f ms, worst %.1f ms (target < 50)\n",
        total / double(queries.size()), worst);

    // Each format is converted three times in a row from the same note file, and each run is
    // printed by itself, so a slower first run stays visible and is not averaged away.
    for (const auto& [format, name] : { std::pair(ExportFormat::markdown, "Markdown"),
             std::pair(ExportFormat::html, "HTML"), std::pair(ExportFormat::fullHTML, "full HTML") }) {
        for (int run = 1; run <= 3; ++run) {
            // Empty until the exporter answers, and new for each run, so an earlier answer cannot
            // end the wait.
            std::optional<NoteExporter::Converted> result;
            QElapsedTimer timer;
            timer.start();
            exporter.convert(path, format, &app, [&](const NoteExporter::Converted& converted) { result = converted; });
            testsupport::waitUntil([&] { return result.has_value(); }, std::chrono::seconds(60));
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            // Two tests: the first is whether an answer came within 60 s, the second whether that
            // answer holds a converted text or an error. The order matters, since the inner value
            // may be read only when there is one; the failure line below separates the two cases
            // again.
            if (result && *result)
                std::printf(
                    "%s export, run %d: %.0f ms, %lld characters\n", name, run, ms, qlonglong(result->value().size()));
            else
                std::printf(
                    "%s export, run %d: failed: %s\n", name, run, result ? qPrintable(result->error()) : "no answer");
        }
    }
    return 0;
}
