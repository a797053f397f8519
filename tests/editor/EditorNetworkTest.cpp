#include <QWebEnginePage>

#include "ConnectionCounter.h"
#include "EditorFixture.h"

namespace
{

// What a page of the editor's profile may reach: nothing outside Orvane, on the real web engine, with a listener on
// loopback that counts every connection made to it.
class EditorNetworkTest : public EditorFixture
{
protected:
    static JSONValue imageBlock(const QString& url)
    {
        QJsonObject props { { u"url"_qs, url }, { u"caption"_qs, QString() }, { u"name"_qs, u"track"_qs } };
        QJsonObject block { { u"type"_qs, u"image"_qs }, { u"props"_qs, props } };
        return JSONValue::fromJson(block).value();
    }

    /// Waits until every image of the page has ended (loaded or failed), or a connection came first.
    bool imagesEnded(QWebEnginePage* page)
    {
        return editortest::waitFor([&] {
            return m_listener.count() > 0
                || evaluateIn(page,
                    QStringLiteral("(() => { const i = [...document.querySelectorAll('img')]; "
                                   "return i.length > 0 && i.every(x => x.complete); })()"))
                       .toBool();
        });
    }

    ConnectionCounter m_listener;
};

} // namespace

TEST_F(EditorNetworkTest, ANotesRemoteImagesAreNeverRequestedAndTheNoteStillShows)
{
    EditorWebEngine::setPageRoot(QStringLiteral(":/editor"));
    const QString path = m_data.filePath(QStringLiteral("tracked.blocknote"));
    BlockNoteFile note;
    note.title = u"tracked"_qs;
    note.blocks = { paragraph(u"Text around the image"_qs), imageBlock(m_listener.url(u"https"_qs, u"/track.png"_qs)),
        imageBlock(m_listener.url(u"http"_qs, u"/plain.png"_qs)) };
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(note.toJSON().value());
    }
    m_state->openDocument(path);
    makeView();
    ASSERT_TRUE(editortest::waitFor(
        [this] {
            return evaluate(QStringLiteral("document.body.innerText.includes('Text around the image')")).toBool();
        },
        std::chrono::seconds(30)));

    ASSERT_TRUE(imagesEnded(m_view->page()));
    testsupport::drainEvents();
    EXPECT_EQ(m_listener.count(), 0);
    // Both image blocks are there, shown as images that did not load.
    EXPECT_EQ(evaluate(QStringLiteral("[...document.querySelectorAll('.ProseMirror img')]"
                                      ".filter(i => i.complete && i.naturalWidth === 0).length"))
                  .toInt(),
        2);
}

// The page's policy aside: a page of the same profile without one reaches nothing outside Orvane either.
TEST_F(EditorNetworkTest, ThePagesProfileBlocksEveryRequestThatLeavesOrvane)
{
    QWebEnginePage page(EditorWebEngine::profile());
    const QString html = u"<!doctype html><body><script>window.ended = 0; const end = () => { window.ended++; };"
                         "for (const s of ['http', 'https']) { const i = new Image(); i.onerror = end; i.onload = end;"
                         " i.src = '"_qs
        + m_listener.url(u"' + s + '"_qs, u"/pixel.png"_qs)
        + u"'; document.body.append(i);"
          " fetch('"_qs
        + m_listener.url(u"' + s + '"_qs, u"/fetch"_qs)
        + u"').then(end, end); }"
          "const w = new WebSocket('"_qs
        + m_listener.url(u"ws"_qs, u"/socket"_qs)
        + u"'); w.onerror = end;"
          "fetch('file:///etc/hostname').then(end, end);"
          "</script></body>"_qs;
    page.setHtml(html);
    ASSERT_TRUE(editortest::waitFor(
        [&] { return m_listener.count() > 0 || evaluateIn(&page, QStringLiteral("window.ended")).toInt() == 6; }));
    testsupport::drainEvents();
    EXPECT_EQ(m_listener.count(), 0);
}
