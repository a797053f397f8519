#pragma once

#include <memory>
#include <vector>

#include <QHash>
#include <QString>
#include <QTextBrowser>
#include <QUrl>

// A reply's Markdown (GitHub's dialect: tables, strikethrough, autolinks, task lists, the tag filter) as read-only,
// selectable rich text. Rendering is cmark-gfm's safe mode: raw HTML is dropped and javascript:, vbscript:, file:
// and most data: links are emptied. Images are shown as their alt text (kImagePlaceholder when they have none), and
// the shown and the measuring documents answer every resource with nothing without falling back to Qt's own file
// reading, so no image, style sheet, file or address is ever opened, whatever the reply holds. A link opens through
// QDesktopServices when its scheme is http, https or mailto; every other link does nothing.
//
// The view is as tall as its text at the width it is given (no scroll bars of its own), and as wide as its longest
// line when that fits. A right-click offers "Copy": the selection, or the whole reply when nothing is selected.
//
// Heights: the shown document is always laid out at the view's own width (QTextEdit puts it back there at once
// whenever its size changes), so a height asked for at that width is the shown text's, and one asked for at any
// other width is measured on a copy of the text made when first needed after a change, and kept per width until
// the text or the font changes.
//
// Thread rule: GUI thread only.
class MarkdownView : public QTextBrowser
{
    Q_OBJECT

public:
    static constexpr qreal kPanelPointSize = 13;
    static constexpr qreal kToolbarPointSize = 11;
    /// What stands for an image that has no alt text.
    static constexpr const char* kImagePlaceholder = "[image]";

    explicit MarkdownView(qreal pointSize, QWidget* parent = nullptr);

    /// Renders `markdown` in place of the text shown.
    void setMarkdownText(const QString& markdown);
    const QString& markdownText() const { return m_markdown; }

    /// The HTML that cmark-gfm makes of `markdown` with the extensions above, in safe mode.
    static QString toHtml(const QString& markdown);
    /// Whether a link to `url` may be opened: http, https and mailto only.
    static bool isOpenable(const QUrl& url);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    QVariant loadResource(int type, const QUrl& name) override;

    /// Copies the selected text, or the whole reply as shown when nothing is selected.
    void copyReply();

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    /// A right-click offers "Copy".
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    /// One top-level block of a reply as HTML, and whether the text shown may be cut and put in again before it.
    struct RenderedBlock
    {
        QString html;
        bool splits = false;
    };
    static std::vector<RenderedBlock> renderBlocks(const QString& markdown);
    /// The blocks' HTML as one document's.
    static QString joinedHtml(const std::vector<RenderedBlock>& blocks);
    void showBlocks(std::vector<RenderedBlock> blocks);
    /// The text shown on a document of its own, laid out apart from the view.
    QTextDocument& measuringDocument() const;
    /// Drops the measures of the text shown and takes its widest line again.
    void remeasure();
    void openLink(const QUrl& url);

    QString m_markdown;
    /// The widest line when the text is short; long texts take all the width they are given.
    int m_idealWidth = 0;
    /// The blocks shown, and the document position where each run of them starts (-1 inside a run).
    std::vector<RenderedBlock> m_blocks;
    std::vector<int> m_blockStarts;
    /// The measuring copy (none until asked for after a change) and the heights it gave, by width.
    mutable std::unique_ptr<QTextDocument> m_measure;
    mutable QHash<int, int> m_heights;
};
