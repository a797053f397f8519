// The note editor on a private Xvfb: time from a new view to the page's "ready" (target under 1 s), the time a
// 2,000-block note takes from loadDocument to the page showing it, and the GUI thread's time to take one
// "contentChange" of that note (target under 16 ms).
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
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
#include "notes/DocumentManager.h"
#include "state/AppState.h"

namespace
{

// Runs a script in the page and hands its value back as if the call were synchronous.
// runJavaScript answers later through a callback, so the function waits up to 60 s for it. The
// shared pointer is held by the callback too, so an answer that comes after the wait has ended
// still has a place to be written. With no answer the result is an invalid QVariant, whose toInt()
// is 0.
QVariant evaluate(QWebEnginePage* page, const QString& script)
{
    auto result = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, [result](const QVariant& value) { *result = value; });
    testsupport::waitUntil([result] { return result->has_value(); }, std::chrono::seconds(60));
    return result->value_or(QVariant());
}

// Builds paragraphs with one unstyled text run each. The index goes into the text, so no two
// blocks are alike: 2000 blocks run from "Paragraph 0 of" to "Paragraph 1999 of".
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
    // Declared outside the block below and before the QApplication, so the display server is
    // destroyed only after the application that draws on it.
    testsupport::XvfbServer xvfb;
    {
        // The server is started under a short-lived QCoreApplication, which must be gone before
        // the QApplication is built, as Qt allows one application object at a time. It gets its
        // own argument count because Qt keeps a reference to it and may change it.
        int coreArgc = 1;
        QCoreApplication core(coreArgc, argv);
        if (!xvfb.start()) {
            std::fprintf(stderr, "Xvfb: %s\n", qPrintable(xvfb.errorText()));
            return 1;
        }
    }
    // Qt reads both variables while the QApplication is constructed, so they have to be set before
    // that.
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

    constexpr int kBlocks = 2000;
    BlockNoteFile big;
    big.title = QStringLiteral("Big");
    big.blocks = JSONValue::fromJson(manyBlocks(kBlocks)).value().toArray();
    const QString path = home.filePath(QStringLiteral("big.blocknote"));
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    out.write(big.toJSON().value());
    out.close();

    for (int run = 1; run <= 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        BlockNoteEditorView view(state, keys, Clock::system());
        view.resize(900, 700);
        view.show();
        bool ready = false;
        QObject::connect(view.coordinator(), &BlockNoteEditorCoordinator::editorReady, [&] { ready = true; });
        testsupport::waitUntil([&] { return ready; }, std::chrono::seconds(60));
        std::printf("run %d: new view to \"ready\": %.0f ms (target < 1000)\n", run, double(timer.elapsed()));

        timer.restart();
        state.openDocument(path);
        testsupport::waitUntil(
            [&] {
                return evaluate(view.page(), QStringLiteral("window.blocknoteEditor.document.length")).toInt()
                    == kBlocks;
            },
            std::chrono::seconds(60));
        std::printf("run %d: %d-block loadDocument to shown: %.0f ms\n", run, kBlocks, double(timer.elapsed()));

        // Serialised before the timer starts, so building the 2,000 blocks is not counted in the
        // GUI thread's figure.
        const QString blocksJSON = QString::fromUtf8(QJsonDocument(manyBlocks(kBlocks)).toJson(QJsonDocument::Compact));
        const QVariantMap change { { u"type"_qs, u"contentChange"_qs }, { u"blocksJSON"_qs, blocksJSON },
            { u"generation"_qs, 2.0 } };
        constexpr int kChanges = 20;
        QElapsedTimer gui;
        gui.start();
        for (int i = 0; i < kChanges; ++i)
            view.coordinator()->handleMessage(change);
        // The mean over the calls: 100,000,000 ns in all would be 100 ms, and 5.00 ms for each of
        // the 20.
        std::printf("run %d: GUI thread per %d-block \"contentChange\": %.2f ms (target < 16)\n", run, kBlocks,
            double(gui.nsecsElapsed()) / 1e6 / kChanges);
        // A message that is turned away costs next to nothing and would give a flattering time, so
        // the figure counts only if the note is now marked as changed.
        if (!state.currentDocument().hasUnsavedChanges())
            std::printf("run %d: the changes were not taken (generation mismatch): figure invalid\n", run);
        state.openDocument(path); // saves, so the next run starts clean
    }
    return 0;
}
