/*
 * Builds a dialog that collects a name and an optional palette colour for one transcript segment
 * and passes them to a callback. The constructor lays out and connects everything; afterwards the
 * name field's text drives the Enroll button's enabled state, and accept() uses that state as its
 * gate. The swatches' checked states are the sole record of the chosen colour, which colorIndex()
 * reads back when the dialog is accepted.
 */
#include "meeting/EnrollSpeakerSheet.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/Graphemes.h"
#include "meeting/SpeakerSwatch.h"
#include "voiceid/SpeakerColorPalette.h"

EnrollSpeakerSheet::EnrollSpeakerSheet(const TranscriptEntry& entry, const QList<VoiceEmbedding>& enrolledVoices,
    std::function<void(const QString&, std::optional<qint64>)> onEnroll, QWidget* parent)
    : QDialog(parent)
    , m_onEnroll(std::move(onEnroll))
{
    setWindowTitle(QStringLiteral("Enroll New Speaker"));
    setWindowModality(Qt::WindowModal);
    // 340 of content plus the 24 margin on either side, 388 in all.
    setFixedWidth(340 + 48);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    auto* title = new QLabel(QStringLiteral("Enroll New Speaker"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addWidget(title);
    m_from = new QLabel(fromSegmentText(entry.text), this);
    m_from->setTextFormat(Qt::PlainText);
    m_from->setWordWrap(true);
    // Caps the wrapped preview at two lines; with a line spacing of 17 the label gets at most 36
    // pixels.
    m_from->setMaximumHeight(m_from->fontMetrics().lineSpacing() * 2 + 2);
    column->addWidget(m_from);
    m_name = new QLineEdit(this);
    m_name->setPlaceholderText(QStringLiteral("Speaker Name"));
    m_name->setFixedWidth(250);
    column->addWidget(m_name);

    auto* colours = new QVBoxLayout;
    colours->setSpacing(4);
    colours->addWidget(new QLabel(QStringLiteral("Speaker Color"), this));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(4);
    QList<qint64> taken;
    // A voice without a colour index blocks no swatch.
    for (const VoiceEmbedding& voice : enrolledVoices) {
        if (voice.colorIndex)
            taken.append(*voice.colorIndex);
    }
    const QList<SpeakerColor>& palette = SpeakerColorPalette::speakerColorPalette();
    for (int index = 0; index < palette.size(); ++index) {
        const SpeakerColor& c = palette.at(index);
        auto* swatch = new SpeakerSwatch(QColor(c.red, c.green, c.blue), taken.contains(index), this);
        connect(swatch, &SpeakerSwatch::clicked, this, [this, swatch] {
            // One chosen at most; a second click on the chosen one leaves none.
            for (SpeakerSwatch* other : std::as_const(m_swatches)) {
                if (other != swatch)
                    other->setChecked(false);
            }
        });
        // The position in m_swatches must equal the palette index, because colorIndex() returns
        // that position.
        m_swatches.append(swatch);
        // Fills row by row: with 7 columns, index 9 lands in row 1, column 2.
        grid->addWidget(swatch, index / kColumns, index % kColumns);
    }
    colours->addLayout(grid);
    column->addLayout(colours);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    // Dialog buttons are auto-default otherwise, and a focused Cancel would take Return away from
    // Enroll.
    cancel->setAutoDefault(false);
    m_enroll = new QPushButton(QStringLiteral("Enroll"), this);
    m_enroll->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(m_enroll);
    column->addLayout(buttons);
    // Trimming serves the blank test only; accept() passes the name as typed.
    const auto refresh = [this] { m_enroll->setEnabled(!m_name->text().trimmed().isEmpty()); };
    connect(m_name, &QLineEdit::textChanged, this, refresh);
    connect(m_name, &QLineEdit::returnPressed, this, &EnrollSpeakerSheet::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_enroll, &QPushButton::clicked, this, &EnrollSpeakerSheet::accept);
    // textChanged has not fired for the initial empty field, so the button would start enabled
    // without this call.
    refresh();
}

QString EnrollSpeakerSheet::fromSegmentText(const QString& text)
{
    // The dots are added whatever the length: "Hello" becomes "Hello..." inside the quotes.
    return QStringLiteral("From segment: \"") + Graphemes::first(text, kPreviewLength) + QStringLiteral("...\"");
}

std::optional<qint64> EnrollSpeakerSheet::colorIndex() const
{
    for (qsizetype i = 0; i < m_swatches.size(); ++i) {
        if (m_swatches.at(i)->isChecked())
            return i;
    }
    return std::nullopt;
}

void EnrollSpeakerSheet::accept()
{
    // returnPressed arrives here even while the button is disabled, so a blank name has to be
    // stopped at this point.
    if (!m_enroll->isEnabled())
        return;
    if (m_onEnroll)
        m_onEnroll(m_name->text(), colorIndex());
    // Return in the field can arrive twice, through returnPressed and through the default button;
    // dropping the callback makes it run once at most.
    m_onEnroll = nullptr;
    QDialog::accept();
}
