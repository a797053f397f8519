/*
 * Builds one row for an enrolled voice: a colour dot with a menu, the name with an optional
 * notice, a line on the enrolment and a delete button. The constructor copies what it needs from
 * the voice, so the row doesn't depend on it afterwards. Choosing a colour or pressing delete only
 * emits a signal, and carrying it out is left to whoever is connected. As time passes, refresh
 * rewrites the enrolment line alone.
 */
#include "settings/SpeakerProfileRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "settings/SettingsForm.h"
#include "voiceid/SpeakerColorPalette.h"
#include "widgets/SymbolIcon.h"

namespace
{

QColor toColor(const SpeakerColor& color)
{
    return { color.red, color.green, color.blue };
}

// A filled circle; with an edge, the 1 px inner line in the text colour at 20 %.
QPixmap dot(const QColor& fill, int size, const QColor& edge, qreal ratio)
{
    // The pixmap is sized in device pixels, while the painter works in logical ones once the ratio
    // is set: size 14 at ratio 1.5 gives 21 pixels but is still drawn as 14.
    QPixmap pixmap(qRound(size * ratio), qRound(size * ratio));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(fill);
    if (edge.isValid()) {
        QColor line = edge;
        line.setAlphaF(0.2);
        painter.setPen(QPen(line, 1));
        // A 1 px pen is centred on the outline, so the circle is inset by half a pixel. At size 14
        // it runs from 0.5 to 13.5 and the line fills 0 to 14 without being cut off.
        painter.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    } else {
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRectF(0, 0, size, size));
    }
    return pixmap;
}

QString count(qint64 n, const char* unit)
{
    // Only 1 is singular, so 0 gives "0 clips". Adding an "s" limits the unit to words with a
    // regular plural.
    return QStringLiteral("%1 %2%3").arg(n).arg(QLatin1StringView(unit)).arg(n == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

SpeakerProfileRow::SpeakerProfileRow(
    const VoiceEmbedding& voice, const QDateTime& now, const QString& notice, QWidget* parent)
    : QWidget(parent)
    , m_userID(voice.userID)
    , m_enrolledAt(voice.enrolledAt)
    , m_clipCount(voice.clipCount)
    , m_dotColor(voice.colorIndex ? toColor(SpeakerColorPalette::entry(*voice.colorIndex)) : kUnsetGray)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(10);

    m_color = new QToolButton(this);
    m_color->setAutoRaise(true);
    m_color->setFixedWidth(20);
    m_color->setToolTip(tr("Change color"));
    m_color->setPopupMode(QToolButton::InstantPopup);
    m_color->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    m_color->setIconSize(QSize(kDotSize, kDotSize));
    m_color->setIcon(QIcon(dot(m_dotColor, kDotSize, palette().color(QPalette::WindowText), devicePixelRatioF())));
    m_menu = new QMenu(m_color);
    const QList<SpeakerColor>& colors = SpeakerColorPalette::speakerColorPalette();
    const QStringList& names = SpeakerColorPalette::speakerColorNames();
    for (int index = 0; index < colors.size(); ++index) {
        // The index in the palette is also the index in the names and the value sent by
        // colorChosen, so the two lists must keep the same order. value() gives an empty name if
        // the names run out first.
        QAction* item = m_menu->addAction(
            QIcon(dot(toColor(colors[index]), kMenuDotSize, QColor(), devicePixelRatioF())), names.value(index));
        item->setCheckable(true);
        // A voice without a colour index leaves every item unchecked, and its dot has kUnsetGray.
        item->setChecked(voice.colorIndex && *voice.colorIndex == index);
        // The index is captured by value, as the loop variable is gone by the time an item is
        // chosen. The handler leaves the dot as it was built.
        connect(item, &QAction::triggered, this, [this, index] { emit colorChosen(index); });
    }
    m_color->setMenu(m_menu);
    row->addWidget(m_color);

    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    m_name = new QLabel(voice.userID, this);
    m_name->setTextFormat(Qt::PlainText);
    QFont medium = m_name->font();
    medium.setWeight(QFont::Medium);
    m_name->setFont(medium);
    if (notice.isEmpty()) {
        text->addWidget(m_name);
    } else {
        auto* nameLine = new QHBoxLayout;
        nameLine->setSpacing(8);
        nameLine->addWidget(m_name, 0, Qt::AlignBaseline);
        m_notice = SettingsForm::captionIn(notice, SettingsForm::noticeColor(this), this);
        m_notice->setFont(SettingsForm::captionFont(m_notice->font()));
        m_notice->setWordWrap(true);
        nameLine->addWidget(m_notice, 1, Qt::AlignBaseline);
        text->addLayout(nameLine);
    }
    // Created empty; the refresh call at the end of the constructor fills it, so the first text
    // and later ones are made the same way.
    m_detail = SettingsForm::captionIn({}, SettingsForm::secondaryColor(this), this);
    m_detail->setFont(SettingsForm::captionFont(m_detail->font()));
    text->addWidget(m_detail);
    // A notice takes the room up to the delete button, so it wraps only when the row is too narrow for it.
    if (m_notice) {
        row->addLayout(text, 1);
    } else {
        row->addLayout(text);
        row->addStretch(1);
    }

    m_delete = new QToolButton(this);
    m_delete->setAutoRaise(true);
    m_delete->setToolTip(tr("Delete"));
    m_delete->setIcon(QIcon(SymbolIcon::pixmap(QStringLiteral("trash"), SettingsForm::kRed, 16)));
    // One signal is connected straight to another: the row neither asks for confirmation nor
    // removes itself.
    connect(m_delete, &QToolButton::clicked, this, &SpeakerProfileRow::deleteRequested);
    row->addWidget(m_delete);

    refresh(now);
}

void SpeakerProfileRow::refresh(const QDateTime& now)
{
    m_detail->setText(enrolledText(m_enrolledAt, m_clipCount, now));
}

QString SpeakerProfileRow::enrolledText(const QDateTime& enrolledAt, qint64 clipCount, const QDateTime& now)
{
    // Two days and three clips read "Enrolled 2 days ago (3 clips)".
    return tr("Enrolled %1 ago (%2)").arg(elapsedText(enrolledAt, now), count(clipCount, "clip"));
}

QString SpeakerProfileRow::elapsedText(const QDateTime& from, const QDateTime& to)
{
    // An enrolment time later than `to`, as after the clock is set back, counts as 0 and reads "0
    // seconds" rather than a negative time.
    const qint64 seconds = qMax<qint64>(0, from.secsTo(to));
    if (seconds < 60)
        return count(seconds, "second");
    // The limits must be tested in rising order, since each test relies on the smaller ones having
    // failed. Division drops the remainder, so 90 seconds read "1 minute".
    if (seconds < 3600)
        return count(seconds / 60, "minute");
    if (seconds < 86400)
        return count(seconds / 3600, "hour");
    // Larger units are counted from whole days, with a month as 30 days and a year as 365: 29 days
    // read "4 weeks", 30 days "1 month", 364 days "12 months" and 365 days "1 year".
    const qint64 days = seconds / 86400;
    if (days < 7)
        return count(days, "day");
    if (days < 30)
        return count(days / 7, "week");
    if (days < 365)
        return count(days / 30, "month");
    return count(days / 365, "year");
}
