#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include "InMemoryApiKeyStore.h"
#include "ManualClock.h"
#include "Wait.h"

namespace editortest
{
// The web engine's pages, processes and scripts start slowly on two loaded cores: the bound only catches a hang.
inline bool waitFor(
    const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    return testsupport::waitUntil(condition, timeout);
}
} // namespace editortest
#include "agent/ApiKeyCache.h"
#include "base/DataFolder.h"
#include "base/SettingsKeys.h"
#include "editor/BlockNoteEditorCoordinator.h"
#include "editor/BlockNoteEditorView.h"
#include "editor/EditorPage.h"
#include "editor/EditorWebEngine.h"
#include "editor/PageAsyncCall.h"
#include "notes/DocumentManager.h"
#include "state/AppState.h"

// An editor view on a temporary data folder, a key store holding "secret-key" and a clock whose timers run ten
// times faster. A call into the page gets no deadline of its own: the page answers whenever the loaded machine
// lets it, and the tests' own bound catches a page that never does. The page served is the stub (which records
// every call) unless a test asks for the built page.
class EditorFixture : public testing::Test
{
protected:
    static constexpr const char* kKey = "secret-key";

    void SetUp() override
    {
        ASSERT_TRUE(m_data.isValid()) << qPrintable(m_data.errorString());
        EditorWebEngine::setPageRoot(QStringLiteral(":/editor-stub"));
        QSettings().setValue(SettingsKeys::kDataFolder.name(), m_data.path());
        m_documents = std::make_unique<DocumentManager>(m_dataFolder);
        m_state = std::make_unique<AppState>(*m_documents, Clock::system());
        m_clock.setTimerSpeedUp(10);
        m_clock.setTimerInterval(PageAsyncCall::kTimeout, std::chrono::hours(1));
        m_keys.load();
        ASSERT_TRUE(editortest::waitFor([this] { return m_keys.isLoaded(); }));
    }

    void TearDown() override
    {
        m_view.reset();
        EditorWebEngine::setPageRoot(QStringLiteral(":/editor"));
    }

    /// Writes a note file and returns its path.
    QString writeNote(const QString& name, const QString& text)
    {
        const QString path = m_data.filePath(name + u".blocknote");
        BlockNoteFile file;
        file.title = name;
        file.blocks = { paragraph(text) };
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(file.toJSON().value());
        return path;
    }

    static JSONValue paragraph(const QString& text)
    {
        QJsonObject run { { u"type"_qs, u"text"_qs }, { u"text"_qs, text }, { u"styles"_qs, QJsonObject {} } };
        QJsonObject block { { u"type"_qs, u"paragraph"_qs }, { u"content"_qs, QJsonArray { run } } };
        return JSONValue::fromJson(block).value();
    }

    static QByteArray readFile(const QString& path)
    {
        QFile in(path);
        in.open(QIODevice::ReadOnly);
        return in.readAll();
    }

    BlockNoteEditorView& makeView()
    {
        m_view = std::make_unique<BlockNoteEditorView>(*m_state, m_keys, m_clock);
        m_view->resize(900, 700);
        m_view->show();
        return *m_view;
    }

    /// Makes the view and waits for the page's ready sequence to have reached it.
    BlockNoteEditorView& makeReadyView()
    {
        makeView();
        EXPECT_TRUE(
            editortest::waitFor([this] { return callsNamed(u"setTheme"_qs).size() >= 1; }, std::chrono::seconds(30)));
        return *m_view;
    }

    /// Evaluates a script in the view's page and waits for its value.
    QVariant evaluate(const QString& script) { return evaluateIn(m_view->page(), script); }

    static QVariant evaluateIn(QWebEnginePage* page, const QString& script)
    {
        auto result = std::make_shared<std::optional<QVariant>>();
        page->runJavaScript(script, [result](const QVariant& value) { *result = value; });
        EXPECT_TRUE(editortest::waitFor([result] { return result->has_value(); })) << qPrintable(script);
        return result->value_or(QVariant());
    }

    /// The stub page's record of calls, oldest first.
    QJsonArray calls()
    {
        const QVariant json = evaluate(QStringLiteral("JSON.stringify(window.calls || [])"));
        return QJsonDocument::fromJson(json.toString().toUtf8()).array();
    }

    QList<QJsonObject> callsNamed(const QString& name)
    {
        QList<QJsonObject> named;
        for (const QJsonValue& call : calls()) {
            if (call[u"fn"].toString() == name)
                named.append(call.toObject());
        }
        return named;
    }

    QTemporaryDir m_data;
    DataFolder m_dataFolder;
    std::unique_ptr<DocumentManager> m_documents;
    std::unique_ptr<AppState> m_state;
    ManualClock m_clock;
    InMemoryApiKeyStore m_store { QString::fromLatin1(kKey) };
    ApiKeyCache m_keys { m_store };
    std::unique_ptr<BlockNoteEditorView> m_view;
};
