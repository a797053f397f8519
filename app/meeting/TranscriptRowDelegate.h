#pragma once

#include <functional>

#include <QColor>
#include <QHash>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QUuid>

struct TranscriptEntry;

// Paints one transcript row of the meeting screen, as plain text: the two play buttons when the meeting has a
// recording, the start time right-aligned in a 52 px box, the speaker in semibold in the speaker's colour, the
// wrapped text, on a rounded rectangle of the speaker's colour (stronger while playback is inside the segment),
// over the row's search or highlight tint. The row under the pointer gets live widgets in the same places (see
// TranscriptRowEditor), laid out by geometry().
//
// Row heights are cached by entry, text and width, so a scroll or a repaint measures no text twice.
//
// Thread rule: GUI thread only.
class TranscriptRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int kHorizontalInset = 16;
    static constexpr int kRowSpacing = 2;
    static constexpr int kPadding = 4;
    static constexpr int kItemSpacing = 8;
    static constexpr int kButtonsWidth = 32;
    static constexpr int kTimeWidth = 52;

    /// What the rows are drawn from, read at each paint.
    struct Source
    {
        /// A label's colour on the rows' backdrop (the view's window colour).
        std::function<QColor(const QString& speaker, const QColor& backdrop)> speakerColor;
        std::function<QColor(const QUuid& entryID)> rowBackground;
        std::function<bool()> hasRecording;
        std::function<bool()> isPlaying;
        std::function<double()> currentTime;
        /// The live widgets of the row at `row` (see TranscriptRowEditor); its text is then not painted.
        std::function<QWidget*(QWidget* parent, int row)> makeEditor;
        std::function<bool(const QUuid& entryID)> hasEditor;
    };

    /// Where the parts of a row go inside its item rectangle.
    struct Geometry
    {
        QRect row; ///< the rounded speaker tint
        QRect buttons; ///< empty without a recording
        QRect time;
        QRect speaker;
        QRect text;
    };

    explicit TranscriptRowDelegate(Source source, QObject* parent = nullptr);

    static QFont captionFont(const QFont& base);
    static QFont speakerFont(const QFont& base);
    static QFont timeFont(const QFont& base);
    static QFont textFont(const QFont& base) { return base; }
    static Geometry geometry(const QRect& itemRect, const QFont& base, bool hasRecording, const QString& speaker);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(
        QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget*, const QModelIndex&) const override { }
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override { }

    /// Forgets the cached heights (after a font change).
    void clearCache()
    {
        m_heights.clear();
        m_texts.clear();
    }
    qsizetype cachedHeights() const { return m_heights.size(); }

private:
    struct CachedHeight
    {
        QString text;
        QString speaker;
        int height = 0;
    };

    struct CachedText
    {
        QString text;
        QStaticText laidOut;
    };

    /// Draws `text` wrapped into `rect` in the painter's font and pen, laid out once per entry and width.
    void paintText(QPainter* painter, const QUuid& id, const QString& text, const QRect& rect) const;

    Source m_source;
    mutable QHash<QPair<QUuid, int>, CachedHeight> m_heights;
    /// The wrapped text of each row by entry and text width, so a repaint lays out no text again.
    mutable QHash<QPair<QUuid, int>, CachedText> m_texts;
    mutable int m_textWidth = -1;
};
