#include "chat/MarkdownView.h"

#include <cmath>
#include <memory>
#include <vector>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMenu>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

namespace
{

// Texts longer than this wrap at the width offered; measuring their widest line would lay them out twice per tick.
constexpr int kMeasuredLength = 600;
constexpr int kWideText = 4000;

struct ParserDeleter
{
    void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
struct NodeDeleter
{
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};

// Qt's QTextDocument reads a local path or file: URL itself whenever its owner's loadResource() has nothing (a FIFO
// or /dev/zero then hangs the GUI thread). This document answers every name with no data and asks no one else, so
// a reply can never open a file, whatever HTML reaches it.
class InertTextDocument : public QTextDocument
{
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int type, const QUrl& name) override
    {
        Q_UNUSED(type)
        Q_UNUSED(name)
        return QByteArray();
    }
};

/// Replaces every image of the reply with its alt text (or kImagePlaceholder when it has none), so the HTML names
/// no picture at all.
void replaceImagesByAltText(cmark_node* root)
{
    std::vector<cmark_node*> images;
    {
        cmark_iter* iter = cmark_iter_new(root);
        for (cmark_event_type event = cmark_iter_next(iter); event != CMARK_EVENT_DONE; event = cmark_iter_next(iter)) {
            cmark_node* node = cmark_iter_get_node(iter);
            if (event == CMARK_EVENT_ENTER && cmark_node_get_type(node) == CMARK_NODE_IMAGE)
                images.push_back(node);
        }
        cmark_iter_free(iter);
    }
    // An image's alt text is its children, and may hold another image: innermost first.
    for (auto it = images.rbegin(); it != images.rend(); ++it) {
        cmark_node* image = *it;
        if (!cmark_node_first_child(image)) {
            cmark_node* placeholder = cmark_node_new(CMARK_NODE_TEXT);
            cmark_node_set_literal(placeholder, MarkdownView::kImagePlaceholder);
            if (!cmark_node_insert_before(image, placeholder))
                cmark_node_free(placeholder);
        }
        // A child the image's parent cannot hold goes with the image.
        while (cmark_node* child = cmark_node_first_child(image)) {
            if (!cmark_node_insert_before(image, child))
                break;
        }
        cmark_node_free(image);
    }
}

} // namespace

MarkdownView::MarkdownView(qreal pointSize, QWidget* parent)
    : QTextBrowser(parent)
{
    setObjectName(QStringLiteral("markdownBody"));
    setDocument(new InertTextDocument(this));
    QFont base = font();
    base.setPointSizeF(pointSize);
    setFont(base);
    document()->setDefaultFont(base);
    document()->setDocumentMargin(0);
    document()->setBaseUrl(QUrl());
    // No layout until the view has its width: QTextEdit lays the document out at its viewport's width at every
    // change of it, and a null page size leaves it unlaid until then.
    document()->setPageSize(QSizeF(0, 0));
    setSearchPaths({});
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setFocusPolicy(Qt::ClickFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(this, &QTextBrowser::anchorClicked, this, &MarkdownView::openLink);
    // Whatever changes the text shown makes its measures stale.
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        m_measure.reset();
        m_heights.clear();
    });
}

std::vector<MarkdownView::RenderedBlock> MarkdownView::renderBlocks(const QString& markdown)
{
    cmark_gfm_core_extensions_ensure_registered();
    // CMARK_OPT_DEFAULT is the safe mode; CMARK_OPT_UNSAFE is never set.
    const int options = CMARK_OPT_DEFAULT;
    std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(options));
    for (const char* name : { "table", "strikethrough", "autolink", "tasklist", "tagfilter" }) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
    const QByteArray utf8 = markdown.toUtf8();
    cmark_parser_feed(parser.get(), utf8.constData(), static_cast<size_t>(utf8.size()));
    std::unique_ptr<cmark_node, NodeDeleter> document(cmark_parser_finish(parser.get()));
    replaceImagesByAltText(document.get());
    // The document's HTML is its top-level blocks' HTML one after the other.
    std::vector<RenderedBlock> blocks;
    const auto simple = [](cmark_node* node) {
        const cmark_node_type type = node ? cmark_node_get_type(node) : CMARK_NODE_NONE;
        return type == CMARK_NODE_PARAGRAPH || type == CMARK_NODE_HEADING;
    };
    for (cmark_node* node = cmark_node_first_child(document.get()); node; node = cmark_node_next(node)) {
        char* html = cmark_render_html(node, options, cmark_parser_get_syntax_extensions(parser.get()));
        QString text = QString::fromUtf8(html);
        cmark_get_default_mem_allocator()->free(html);
        // A table with its grid: one grey line between cells, a little room inside them.
        text.replace(QStringLiteral("<table>"),
            QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" "
                           "style=\"border-collapse: collapse; border-style: solid; border-color: #9a9a9a;\">"));
        // Qt's rich text knows <s> but not <del>.
        text.replace(QStringLiteral("<del>"), QStringLiteral("<s>"));
        text.replace(QStringLiteral("</del>"), QStringLiteral("</s>"));
        blocks.push_back({ std::move(text), simple(node) && simple(cmark_node_previous(node)) });
    }
    return blocks;
}

QString MarkdownView::joinedHtml(const std::vector<RenderedBlock>& blocks)
{
    QString result;
    for (const RenderedBlock& block : blocks)
        result += block.html;
    // Without the last line break, which Qt would show as a space.
    return result.trimmed();
}

QString MarkdownView::toHtml(const QString& markdown)
{
    return joinedHtml(renderBlocks(markdown));
}

bool MarkdownView::isOpenable(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https" || scheme == u"mailto");
}

void MarkdownView::setMarkdownText(const QString& markdown)
{
    if (markdown == m_markdown && !document()->isEmpty())
        return;
    m_markdown = markdown;
    std::vector<RenderedBlock> blocks = renderBlocks(markdown);
    showBlocks(std::move(blocks));
    remeasure();
}

QTextDocument& MarkdownView::measuringDocument() const
{
    if (!m_measure) {
        // One document made of the whole HTML lays out as the shown one, which is put together from runs of it.
        auto measure = std::make_unique<InertTextDocument>();
        measure->setDefaultFont(document()->defaultFont());
        measure->setDocumentMargin(0);
        measure->setUndoRedoEnabled(false);
        measure->setHtml(joinedHtml(m_blocks));
        m_measure = std::move(measure);
    }
    return *m_measure;
}

void MarkdownView::remeasure()
{
    m_measure.reset();
    m_heights.clear();
    if (m_markdown.isEmpty()) {
        m_idealWidth = 1;
    } else if (m_markdown.size() < kMeasuredLength) {
        QTextDocument& measure = measuringDocument();
        measure.setTextWidth(-1);
        m_idealWidth = static_cast<int>(std::ceil(measure.idealWidth())) + 1;
        // No line is wider: at the ideal width the text lies as it does unwrapped.
        m_heights.insert(m_idealWidth, static_cast<int>(std::ceil(measure.size().height())));
    } else {
        m_idealWidth = kWideText;
    }
    updateGeometry();
}

void MarkdownView::showBlocks(std::vector<RenderedBlock> blocks)
{
    // A streamed reply grows at its end: the blocks it shares with the text shown stay as they are, and only the
    // rest is put in again. A run of blocks goes in as HTML on a document of its own, copied over; it starts at a
    // paragraph or heading that follows one (between such blocks a copy carries every format exactly as one
    // document made of the whole HTML has it), and m_blockStarts keeps where each run starts.
    size_t kept = 0;
    while (kept < blocks.size() && kept < m_blocks.size() && blocks[kept].html == m_blocks[kept].html)
        ++kept;
    if (kept == blocks.size() && kept == m_blocks.size() && !document()->isEmpty())
        return;
    while (kept > 0 && (kept >= m_blockStarts.size() || m_blockStarts[kept] < 0))
        --kept;
    if (kept > 0) {
        QTextCursor tail(document());
        tail.setPosition(m_blockStarts[kept]);
        tail.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        tail.removeSelectedText();
    }
    m_blockStarts.resize(kept);
    m_blocks = std::move(blocks);
    if (kept == 0 && document()->isEmpty() && !m_blocks.empty()) {
        // Nothing shown yet: the whole HTML goes in at once, and a later change puts it in again from the start.
        setHtml(joinedHtml(m_blocks));
        m_blockStarts.assign(m_blocks.size(), -1);
        m_blockStarts[0] = 0;
        return;
    }
    if (kept == 0 && m_blocks.empty())
        setHtml(QString());
    for (size_t first = kept; first < m_blocks.size();) {
        size_t end = first + 1;
        while (end < m_blocks.size() && !m_blocks[end].splits)
            ++end;
        QString html;
        for (size_t i = first; i < end; ++i)
            html += m_blocks[i].html;
        html = html.trimmed();
        if (first == 0) {
            setHtml(html);
            m_blockStarts.push_back(0);
        } else {
            QTextCursor cursor(document());
            cursor.movePosition(QTextCursor::End);
            m_blockStarts.push_back(cursor.position());
            InertTextDocument run;
            run.setDefaultFont(document()->defaultFont());
            run.setDocumentMargin(0);
            run.setHtml(html);
            const QTextBlock head = run.firstBlock();
            QTextCursor all(&run);
            all.select(QTextCursor::Document);
            cursor.insertBlock(head.blockFormat(), head.charFormat());
            const int at = cursor.position();
            cursor.insertFragment(QTextDocumentFragment(all));
            // The copy leaves the first block with the format of the block it went into.
            QTextCursor start(document());
            start.setPosition(at);
            start.setBlockFormat(head.blockFormat());
            start.setBlockCharFormat(head.charFormat());
        }
        m_blockStarts.resize(end, -1);
        first = end;
    }
}

int MarkdownView::heightForWidth(int width) const
{
    QTextDocument* doc = document();
    if (width == viewport()->width() && doc->textWidth() == width)
        return static_cast<int>(std::ceil(doc->size().height()));
    if (const auto known = m_heights.constFind(width); known != m_heights.constEnd())
        return *known;
    QTextDocument& measure = measuringDocument();
    measure.setTextWidth(width);
    const int height = static_cast<int>(std::ceil(measure.size().height()));
    m_heights.insert(width, height);
    return height;
}

QSize MarkdownView::sizeHint() const
{
    // A long text takes all the width it is given; its height where it stands saves laying it out anew at each
    // streamed piece.
    const int width = qMax(1, m_idealWidth);
    const bool wide = m_idealWidth >= kWideText && viewport()->width() > 0;
    return { width, heightForWidth(wide ? viewport()->width() : width) };
}

QSize MarkdownView::minimumSizeHint() const
{
    return { 20, 0 };
}

QVariant MarkdownView::loadResource(int type, const QUrl& name)
{
    Q_UNUSED(type)
    Q_UNUSED(name)
    return {};
}

void MarkdownView::changeEvent(QEvent* event)
{
    QTextBrowser::changeEvent(event);
    // The shown document takes the new font (QTextEdit sets it as its default).
    if (event->type() == QEvent::FontChange)
        remeasure();
}

void MarkdownView::resizeEvent(QResizeEvent* event)
{
    QTextBrowser::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        updateGeometry();
}

void MarkdownView::contextMenuEvent(QContextMenuEvent* event)
{
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(tr("Copy"), this, &MarkdownView::copyReply);
    menu->popup(event->globalPos());
    event->accept();
}

void MarkdownView::copyReply()
{
    if (textCursor().hasSelection())
        copy();
    else
        QGuiApplication::clipboard()->setText(toPlainText());
}

void MarkdownView::openLink(const QUrl& url)
{
    if (isOpenable(url))
        QDesktopServices::openUrl(url);
}
