/*
 * Tests the editor page from both ends: what the page shows, through scripts run in it and grabbed
 * pixels, and what the document in the app state holds afterwards. Simulated keys go to the web
 * view's focus proxy, the page edits its own content and posts it back, and the document's blocks
 * then change. The page works asynchronously, so the tests poll for a result before they assert on
 * it. Page root, palette and focus have to be set up before the step that depends on them, and the
 * view has to go before its parent window.
 */
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPalette>
#include <QTest>
#include <QVBoxLayout>

#include "EditorFixture.h"

namespace
{

// The built editor page in the real web engine, driven by real keystrokes.
class EditorPageTest : public EditorFixture
{
protected:
    void SetUp() override
    {
        // The base SetUp selects the stub page, so the switch to the built page must come after
        // it, and before makeView() creates the view that loads a page.
        EditorFixture::SetUp();
        EditorWebEngine::setPageRoot(QStringLiteral(":/editor"));
        const QString path = m_data.filePath(QStringLiteral("fixture.blocknote"));
        QFile::copy(QStringLiteral(":/editor-fixtures/note.blocknote"), path);
        // A file copied out of Qt resources is read-only; the note needs write permission to
        // behave like a user's own file.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        m_state->openDocument(path);
        m_path = path;
        makeView();
        // The page exists only once makeView() has run. The view is the connection's context, so
        // the connection ends with it.
        QObject::connect(m_view->page(), &EditorPage::consoleMessage, m_view.get(),
            [this](QWebEnginePage::JavaScriptConsoleMessageLevel level, const QString& text) {
                if (level == QWebEnginePage::ErrorMessageLevel)
                    m_consoleErrors << text;
            });
        BlockNoteDocument& document = m_state->currentDocument();
        // Connected after openDocument(), so m_changes counts only what happens once the note is
        // open.
        QObject::connect(&document, &BlockNoteDocument::fileChanged, &document, [this] { ++m_changes; });
        ASSERT_TRUE(editortest::waitFor(
            [this] {
                // Early in a load document.body can be null; the guard makes the script return
                // false then, and the poll goes on, instead of throwing.
                return evaluate(
                    QStringLiteral("!!document.body && document.body.innerText.includes('Fixture heading')"))
                    .toBool();
            },
            std::chrono::seconds(30)));
        ASSERT_TRUE(editortest::waitFor([this] { return !m_view->isCovered(); }));
    }

    /// Two animation frames of the page: any change it was going to post is posted by then.
    void settleFrames()
    {
        // The counter is reset first, so a 2 left by an earlier call cannot end the wait at once.
        // The closing true gives evaluate() a simple value to return.
        evaluate(QStringLiteral("window.__frames = 0; requestAnimationFrame(() => requestAnimationFrame(() => "
                                "window.__frames = 2)); true"));
        EXPECT_TRUE(editortest::waitFor([this] { return evaluate(QStringLiteral("window.__frames")).toInt() == 2; }));
        testsupport::drainEvents();
    }

    /// The document's text runs, each with its bold flag, in order.
    QStringList texts() const
    {
        QStringList found;
        // A std::function because the lambda calls itself. A run such as {type: "text", text:
        // "bold", styles: {bold: true}} is listed as "*bold", and without the bold flag as "bold".
        std::function<void(const JSONValue&)> walk = [&](const JSONValue& value) {
            if (value.type() == JSONValue::Type::Object) {
                const JSONValue* type = value.find(u"type");
                const JSONValue* text = value.find(u"text");
                if (type && type->toString() == u"text" && text) {
                    const JSONValue* styles = value.find(u"styles");
                    const JSONValue* bold = styles ? styles->find(u"bold") : nullptr;
                    found << (bold && bold->toBool() ? u"*"_qs + text->toString() : text->toString());
                }
                // Descends into every member, whatever its name, so runs in nested content and
                // child blocks are found too.
                for (const auto& [key, member] : value.toObject())
                    walk(member);
            } else if (value.type() == JSONValue::Type::Array) {
                for (const JSONValue& element : value.toArray())
                    walk(element);
            }
        };
        for (const JSONValue& block : m_state->currentDocument().file().blocks)
            walk(block);
        return found;
    }

    // Two focuses are needed: the script puts the page's cursor after the last block's content,
    // and the widget focus goes to the proxy, the widget to which the tests send their keys.
    void focusEndOfLastBlock()
    {
        evaluate(QStringLiteral("const e = window.blocknoteEditor; e.focus(); "
                                "e.setTextCursorPosition(e.document[e.document.length - 1], 'end'); true"));
        m_view->webView()->focusProxy()->setFocus();
    }

    QString m_path;
    QStringList m_consoleErrors;
    int m_changes = 0;
};

// Compares colour only, as the mask drops the alpha byte. QRect's right and bottom are inclusive,
// hence the <= bounds. The area must lie inside the image; an empty one gives false.
bool hasPixelUnlike(const QImage& image, const QRect& area, QRgb background)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if ((image.pixel(x, y) & 0xffffff) != (background & 0xffffff))
                return true;
    return false;
}

} // namespace

TEST_F(EditorPageTest, TheFixtureLoadsWithoutAChangeAndShowsItsBlocks)
{
    // Without this wait a change still on its way from the page would be missed, and the zero
    // below would prove nothing.
    settleFrames();
    EXPECT_EQ(m_changes, 0);
    EXPECT_FALSE(m_state->currentDocument().hasUnsavedChanges());

    const QVariant shown = evaluate(QStringLiteral(
        "(() => { const t = document.body.innerText; "
        "return ['Checked item', 'Open item', 'Toggle head', 'A1', 'B2', 'Coloured'].every(s => t.includes(s)); })()"));
    EXPECT_TRUE(shown.toBool());
    // The collapsed toggle hides its child (the page's :has() rules need the Blink flag).
    const QVariant childHeight = evaluate(QStringLiteral("(() => { const w = document.evaluate(\"//*[text()='Hidden "
                                                         "child']\", document, null, 9, null).singleNodeValue; "
                                                         "return w ? w.getBoundingClientRect().height : -1; })()"));
    // The script returns -1 when the child is not in the page at all, so 0 means present but
    // taking no height.
    EXPECT_EQ(childHeight.toDouble(), 0.0);

    const QImage shot = m_view->grab().toImage();
    EXPECT_EQ(shot.pixel(2, 2) & 0xffffff, 0xffffffu);
    EXPECT_TRUE(m_consoleErrors.isEmpty()) << qPrintable(m_consoleErrors.join(u'\n'));
}

TEST_F(EditorPageTest, TypingPostsTheTextAndCtrlBBolds)
{
    focusEndOfLastBlock();
    // Taken after focusing and before typing, as the reference for the comparison at the end.
    const QImage before = m_view->grab().toImage();
    QTest::keyClicks(m_view->webView()->focusProxy(), QStringLiteral("typed"));
    // The match is on a whole run, so "typed" must stand as a run of its own.
    ASSERT_TRUE(editortest::waitFor([this] { return texts().contains(u"typed"_qs); }));
    EXPECT_TRUE(m_state->currentDocument().hasUnsavedChanges());

    // With nothing selected, Ctrl+B affects only what is typed next: "typed" stays plain and
    // "bold" becomes a separate run, listed as "*bold".
    QTest::keyClick(m_view->webView()->focusProxy(), Qt::Key_B, Qt::ControlModifier);
    QTest::keyClicks(m_view->webView()->focusProxy(), QStringLiteral("bold"));
    ASSERT_TRUE(editortest::waitFor([this] { return texts().contains(u"*bold"_qs); }))
        << qPrintable(texts().join(u'|'));

    // Ink where the text was typed, which was not there before; the page background in the corner.
    const QVariant typedRect = evaluate(QStringLiteral(
        "(() => { const n = document.evaluate(\"//*[contains(text(),'typed')]\", document, null, 9, null)"
        ".singleNodeValue; if (!n) return []; const r = n.getBoundingClientRect(); "
        "return [Math.floor(r.left), Math.floor(r.top), Math.ceil(r.width), Math.ceil(r.height)]; })()"));
    const QVariantList at = typedRect.toList();
    // The script returns an empty list when the text is not found; this stops the test before the
    // list is indexed.
    ASSERT_EQ(at.size(), 4);
    const QImage after = m_view->grab().toImage();
    // The page measures in CSS pixels and the grab in device pixels: at a ratio of 2, a left edge
    // of 10 is column 20 of the image.
    const qreal scale = after.devicePixelRatio();
    const QRect typedArea(
        int(at[0].toInt() * scale), int(at[1].toInt() * scale), int(at[2].toInt() * scale), int(at[3].toInt() * scale));
    // An empty area would hold no pixel to compare, and QImage::copy() takes the whole image when
    // given a null rectangle.
    ASSERT_FALSE(typedArea.isEmpty());
    EXPECT_TRUE(hasPixelUnlike(after, typedArea, 0xffffff));
    EXPECT_NE(before.copy(typedArea), after.copy(typedArea));
    EXPECT_EQ(after.pixel(2, 2) & 0xffffff, 0xffffffu);
    EXPECT_TRUE(m_consoleErrors.isEmpty()) << qPrintable(m_consoleErrors.join(u'\n'));
}

TEST_F(EditorPageTest, InsertTextAtCursorInsertsMarkupLiterally)
{
    focusEndOfLastBlock();
    m_view->coordinator()->insertTextAtCursor(QStringLiteral("<b>x</b>"));
    // Had the markup been parsed, the run would hold just x and this text would never appear.
    ASSERT_TRUE(editortest::waitFor([this] { return texts().contains(u"<b>x</b>"_qs); }))
        << qPrintable(texts().join(u'|'));
    EXPECT_TRUE(m_consoleErrors.isEmpty()) << qPrintable(m_consoleErrors.join(u'\n'));
}

TEST_F(EditorFixture, ADarkPaletteGivesTheDarkPage)
{
    // The palette belongs to the whole application, so it is kept here and put back at the end for
    // the tests that follow. The dark one is set before the view is made, so the page's initial
    // theme is what gets checked.
    const QPalette saved = QApplication::palette();
    QPalette dark = saved;
    dark.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
    QApplication::setPalette(dark);
    EditorWebEngine::setPageRoot(QStringLiteral(":/editor"));
    makeView();
    ASSERT_TRUE(editortest::waitFor([this] { return !m_view->isCovered(); }, std::chrono::seconds(30)));

    EXPECT_EQ(evaluate(QStringLiteral("window.initialTheme")).toString(), u"dark");
    EXPECT_EQ(
        evaluate(QStringLiteral("getComputedStyle(document.body).backgroundColor")).toString(), u"rgb(30, 30, 30)");
    const QImage shot = m_view->grab().toImage();
    // 0x1e is 30, the same colour as the rgb(30, 30, 30) computed style above.
    EXPECT_EQ(shot.pixel(2, 2) & 0xffffff, 0x1e1e1eu);
    QApplication::setPalette(saved);
}

namespace
{

// The built page in a window beside a text field that has the keyboard first, as the main window's search field
// or the sidebar would.
class EditorFocusTest : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        EditorWebEngine::setPageRoot(QStringLiteral(":/editor"));
        auto* layout = new QVBoxLayout(&m_window);
        m_field = new QLineEdit(&m_window);
        layout->addWidget(m_field);
        // Built here instead of with makeView(), because the view needs m_window as its parent to
        // share a window with the field.
        m_view = std::make_unique<BlockNoteEditorView>(*m_state, m_keys, m_clock, &m_window);
        layout->addWidget(m_view.get());
        m_window.resize(900, 700);
        m_window.show();
        m_window.activateWindow();
        // A widget gets the keyboard focus only in an active window, so this comes before the
        // field is focused.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_window));
        m_field->setFocus();
        ASSERT_TRUE(editortest::waitFor([this] { return m_field->hasFocus(); }));
        ASSERT_TRUE(editortest::waitFor([this] { return !m_view->isCovered(); }, std::chrono::seconds(30)));
    }
    // The view has two owners, m_view and its parent m_window. The window is a member of this
    // class and is destroyed before the base's m_view, so it would delete the view first and
    // m_view would delete it again.
    void TearDown() override
    {
        m_view.reset(); // before the window that holds it
        EditorFixture::TearDown();
    }

    /// Whether the editor has the page's focus.
    bool pageHasFocus() { return evaluate(QStringLiteral("window.blocknoteEditor.isFocused()")).toBool(); }
    /// Whether the page's text holds `text`.
    bool pageShows(const QString& text)
    {
        // The JSON array does the quoting: for nofocus it gives ["nofocus"], and cutting the first
        // and last character leaves "nofocus" in quotes, a valid script literal even when the text
        // has quotes or backslashes.
        return evaluate(
            u"document.body.innerText.includes(%1)"_qs.arg(
                QString::fromUtf8(QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact)).mid(1).chopped(1)))
            .toBool();
    }

    QWidget m_window;
    QLineEdit* m_field = nullptr;
};

} // namespace

// A new note (no blocks at all) takes the keyboard: what is typed at once lands in it.
TEST_F(EditorFocusTest, ANewNoteTakesTheKeyboardFocus)
{
    const auto created = m_documents->createNewDocument(QStringLiteral("Untitled"));
    ASSERT_TRUE(created);
    m_state->openDocument(*created);
    ASSERT_TRUE(editortest::waitFor([this] { return pageHasFocus(); }, std::chrono::seconds(30)));
    EXPECT_EQ(QApplication::focusWidget(), m_view->webView()->focusProxy());
    // The keys go to whichever widget has the focus, not to the editor by name, so with the focus
    // still in the field they would land there and fail the last check.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("nofocus"));
    EXPECT_TRUE(editortest::waitFor([this] { return pageShows(u"nofocus"_qs); }));
    EXPECT_TRUE(m_field->text().isEmpty());
}

// A note that has text is opened to be read: the keyboard stays where it was.
TEST_F(EditorFocusTest, ANoteWithTextLeavesTheFocusWhereItWas)
{
    m_state->openDocument(writeNote(u"Read me"_qs, u"Some earlier text"_qs));
    ASSERT_TRUE(editortest::waitFor([this] { return pageShows(u"Some earlier text"_qs); }, std::chrono::seconds(30)));
    // Lets events already queued run first, so that a focus change among them shows in the checks
    // below.
    testsupport::drainEvents();
    EXPECT_TRUE(m_field->hasFocus());
    EXPECT_FALSE(pageHasFocus());
}
