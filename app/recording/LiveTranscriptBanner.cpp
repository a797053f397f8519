/*
 * Shows the growing transcript of a recording in a strip that folds from a list into a thin bar.
 * refresh() pulls the current state from the Source callbacks into the model, waveform, duration
 * and notice; make() ties it to a controller's signals. setExpanded() starts the fold,
 * placeForms() draws each step of it and showForm() settles the end state. A fold timer, followed
 * by a hover wait while the pointer rests on the banner, closes it unless the user opened it by
 * hand. The list follows the newest row while m_autoScroll holds: a user's scroll clears it, and
 * the jump button or a return to the end sets it.
 */
#include "recording/LiveTranscriptBanner.h"

#include <algorithm>
#include <cmath>

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPaintEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "base/Clock.h"
#include "recording/DualAudioEngine.h"
#include "recording/LiveTranscriptDelegate.h"
#include "recording/LiveTranscriptModel.h"
#include "recording/MeetingRecorderController.h"
#include "voice/SpeakerLabelColors.h"
#include "voice/WaveformBarView.h"
#include "voiceid/SpeakerColorPalette.h"
#include "widgets/BusyIndicator.h"
#include "widgets/SymbolIcon.h"
#include "widgets/ViewStyle.h"

namespace
{

QColor tertiary(const QPalette& palette)
{
    QColor colour = palette.color(QPalette::Text);
    colour.setAlphaF(0.5f);
    return colour;
}

QFont caption(QFont font)
{
    // One point smaller, but not below 6: 10 pt becomes 9, 6.5 pt becomes 6. A font sized in
    // pixels reports -1 here and so ends at 6 pt as well.
    font.setPointSizeF(std::max(6.0, font.pointSizeF() - 1));
    return font;
}

// The two curves the banner moves on, as cubic Béziers: ease-in-out (0.42, 0, 0.58, 1) and ease-out (0, 0, 0.58, 1).
QEasingCurve bezier(QPointF first, QPointF second)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // A spline easing curve starts at (0, 0) by itself and has to end at (1, 1), so one segment
    // with two control points describes it fully.
    curve.addCubicBezierSegment(first, second, QPointF(1, 1));
    return curve;
}

QEasingCurve easeInOut()
{
    return bezier({ 0.42, 0 }, { 0.58, 1 });
}

QEasingCurve easeOut()
{
    return bezier({ 0, 0 }, { 0.58, 1 });
}

// The red dot of the collapsed bar, 6 px across.
QPixmap recordingDot()
{
    QPixmap red(6, 6);
    // A new pixmap holds undefined pixels; without this fill the corners around the circle would
    // show them.
    red.fill(Qt::transparent);
    QPainter painter(&red);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xff, 0x3b, 0x30));
    painter.drawEllipse(QRectF(0, 0, 6, 6));
    return red;
}

// A whole strip that is one flat button; its look comes from its children.
class StripButton : public QToolButton
{
public:
    explicit StripButton(QWidget* parent)
        : QToolButton(parent)
    {
        setAutoRaise(true);
        // A click on the strip leaves the keyboard focus where it was.
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
};

// The transcript list. Its rows are as tall as their wrapped texts. The list view's own handling of a change lays
// out every row again (thousands in a long meeting, four times a second); here a change only repaints its rows,
// unless one of them now wraps onto another number of lines.
class TranscriptListView : public QListView
{
public:
    using QListView::QListView;

protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) override
    {
        // The cast is unchecked: the list must have a LiveTranscriptDelegate before its model
        // reports the first change, as buildList() arranges.
        const auto* delegate = static_cast<const LiveTranscriptDelegate*>(itemDelegate());
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        // One row with a new height is enough to need the full layout, which covers the whole
        // range, so the search ends there.
        for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
            if (delegate->heightChanges(option, model()->index(row, 0))) {
                QListView::dataChanged(topLeft, bottomRight, roles);
                return;
            }
        }
        // Calls the grandparent on purpose: it repaints the changed rows and passes over
        // QListView's new layout.
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    }
};

// The list's scroll bar, painted by the style as usual but in bands of fewer than 96 lines: the raster engine
// hands a fill of 96 lines or more (the bar's groove is as tall as the list) to its thread pool and blocks until
// the pool has run it, and on a busy machine that wait was the longest part of a transcript repaint.
class BandedScrollBar : public QScrollBar
{
public:
    using QScrollBar::QScrollBar;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        static constexpr int kBand = 64;
        QPainter painter(this);
        QStyleOptionSlider option;
        initStyleOption(&option);
        option.subControls = QStyle::SC_All;
        const QRect dirty = event->rect();
        for (int top = dirty.top(); top <= dirty.bottom(); top += kBand) {
            painter.setClipRect(QRect(dirty.left(), top, dirty.width(), std::min(kBand, dirty.bottom() + 1 - top)));
            style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
        }
    }
};

} // namespace

// Of the source's callbacks, isRecording, segments and formattedDuration are called unchecked and
// must be set; the others may be empty. m_wasRecording starts with the present state, so the first
// refresh() sees no start of a recording.
LiveTranscriptBanner::LiveTranscriptBanner(Source source, Clock& clock, QWidget* parent)
    : QWidget(parent)
    , m_source(std::move(source))
    , m_clock(clock)
    , m_wasRecording(m_source.isRecording())
    , m_fold(new QTimer(this))
    , m_hoverWait(new QTimer(this))
    , m_model(new LiveTranscriptModel(this))
    , m_formAnimation(new QVariantAnimation(this))
    , m_scrollAnimation(new QVariantAnimation(this))
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Only the fold timer is single-shot. m_hoverWait repeats until onHoverStep() or
    // cancelFoldTimer() stops it.
    m_fold->setSingleShot(true);
    connect(m_fold, &QTimer::timeout, this, &LiveTranscriptBanner::onFoldDue);
    connect(m_hoverWait, &QTimer::timeout, this, &LiveTranscriptBanner::onHoverStep);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildNotice());
    column->addWidget(buildStage());
    // The stage is watched only after both forms exist, because eventFilter() reads m_list and
    // placeForms() moves the two forms.
    m_stage->installEventFilter(this);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    column->addWidget(divider);

    // The contents come first, then the starting form is put in place without animation. The
    // countdown is started here because refresh() starts it only when a recording begins.
    refresh();
    showForm();
    startFoldTimer();
}

QWidget* LiveTranscriptBanner::buildNotice()
{
    m_notice = new QWidget(this);
    // On a wash of the warning colour, so that it stands apart from the transcript.
    QColor wash = ViewStyle::kWarningColor;
    wash.setAlphaF(float(kNoticeWashAlpha));
    QPalette noticePalette = m_notice->palette();
    noticePalette.setColor(QPalette::Window, wash);
    m_notice->setPalette(noticePalette);
    m_notice->setBackgroundRole(QPalette::Window);
    // A child widget paints no background of its own by default; without this the wash would not
    // appear.
    m_notice->setAutoFillBackground(true);
    auto* notice = new QHBoxLayout(m_notice);
    notice->setContentsMargins(12, 4, 12, 4);
    notice->setSpacing(6);
    auto* mark = new SymbolIcon(
        QStringLiteral("exclamationmark.triangle.fill"), ViewStyle::kWarningColor, kNoticeMarkSize, m_notice);
    notice->addWidget(mark, 0, Qt::AlignTop);
    m_noticeText = new QLabel(m_notice);
    // Messages come from outside the banner, so characters that look like markup are shown as they
    // are.
    m_noticeText->setTextFormat(Qt::PlainText);
    m_noticeText->setWordWrap(true);
    m_noticeText->setFont(caption(font()));
    m_noticeText->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    notice->addWidget(m_noticeText, 1);
    m_notice->hide();
    return m_notice;
}

// The two forms lie on a stage whose height follows the fold: the expanded form moves out of its top edge as it
// fades, and the bar fades in under it (and the other way round when it opens).
QWidget* LiveTranscriptBanner::buildStage()
{
    m_stage = new QWidget(this);
    m_formAnimation->setEasingCurve(easeInOut());
    // Keeping every step in m_formShown lets a fold that is reversed half way continue from where
    // it stands.
    connect(m_formAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_formShown = value.toDouble();
        placeForms();
    });
    connect(m_formAnimation, &QVariantAnimation::finished, this, &LiveTranscriptBanner::showForm);
    m_scrollAnimation->setEasingCurve(easeOut());
    // m_list is created further down by buildExpandedForm(); this works because the animation is
    // not started before that.
    connect(m_scrollAnimation, &QVariantAnimation::valueChanged, this,
        [this](const QVariant& value) { m_list->verticalScrollBar()->setValue(value.toInt()); });
    buildExpandedForm();
    buildCollapsedBar();
    return m_stage;
}

// Expanded: the waiting row or the list, then the handle.
void LiveTranscriptBanner::buildExpandedForm()
{
    m_expanded = new QWidget(m_stage);
    auto* expanded = new QVBoxLayout(m_expanded);
    expanded->setContentsMargins(0, 0, 0, 0);
    expanded->setSpacing(0);
    m_content = new QStackedWidget(m_expanded);
    // The waiting row and the list share one fixed height, so switching between them does not move
    // what lies below.
    m_content->setFixedHeight(kExpandedHeight);
    m_content->addWidget(buildWaitingRow());
    m_content->addWidget(buildList());
    // Has to follow buildList(), since the button is a child of the list.
    buildJumpButton();
    expanded->addWidget(m_content);
    expanded->addWidget(buildHandle());
    m_expandedOpacity = new QGraphicsOpacityEffect(m_expanded);
    // The effect is on only during a fold: while enabled, it makes Qt draw the whole form through
    // an off-screen pixmap at each repaint.
    m_expandedOpacity->setEnabled(false);
    m_expanded->setGraphicsEffect(m_expandedOpacity);
}

QWidget* LiveTranscriptBanner::buildWaitingRow()
{
    m_waiting = new QWidget(m_content);
    auto* waiting = new QHBoxLayout(m_waiting);
    waiting->setSpacing(6);
    // This stretch and the one after the text share the spare width and so centre the row.
    waiting->addStretch();
    waiting->addWidget(new BusyIndicator(m_waiting));
    auto* waitingText = new QLabel(tr("Waiting for audio..."), m_waiting);
    waitingText->setTextFormat(Qt::PlainText);
    waitingText->setFont(caption(font()));
    waitingText->setForegroundRole(QPalette::PlaceholderText);
    waiting->addWidget(waitingText);
    waiting->addStretch();
    return m_waiting;
}

QListView* LiveTranscriptBanner::buildList()
{
    m_list = new TranscriptListView(m_content);
    // Replacing the bar deletes the former one, so this has to come before the connections to the
    // bar below.
    m_list->setVerticalScrollBar(new BandedScrollBar(Qt::Vertical, m_list));
    m_list->setModel(m_model);
    // The colour is asked for through the callback with the speakers of the latest refresh(), not
    // with those known when the list was built. Without a speakerColor callback each speaker gets
    // the highlight colour.
    m_list->setItemDelegate(new LiveTranscriptDelegate(
        [this](const QString& speaker, const QColor& backdrop) {
            return m_source.speakerColor ? m_source.speakerColor(speaker, m_shownSpeakers, backdrop)
                                         : palette().color(QPalette::Highlight);
        },
        m_list));
    // Laid out again when its width changes: the rows wrap to it.
    m_list->setWordWrap(true);
    // scrollToNewest() and onScrollPosition() calculate in pixels; when scrolling by item, the bar
    // would count rows instead.
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setContentsMargins(12, 6, 12, 6);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->viewport()->setAutoFillBackground(false);
    // Both are watched because wheel events arrive at the viewport and key presses at the list
    // itself.
    m_list->viewport()->installEventFilter(this);
    m_list->installEventFilter(this);
    QScrollBar* bar = m_list->verticalScrollBar();
    // User actions only: wheel, drag, page and arrow clicks; a programmatic setValue() triggers none.
    connect(bar, &QAbstractSlider::actionTriggered, this, &LiveTranscriptBanner::userScrolled);
    connect(bar, &QAbstractSlider::sliderPressed, this, &LiveTranscriptBanner::userScrolled);
    // The distance to the end changes when the list moves and also when its content grows or
    // shrinks, so both signals lead to the same check.
    connect(bar, &QAbstractSlider::valueChanged, this, &LiveTranscriptBanner::onScrollPosition);
    connect(bar, &QAbstractSlider::rangeChanged, this, &LiveTranscriptBanner::onScrollPosition);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [this] {
        if (m_autoScroll)
            scrollToNewest();
    });
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, [this] {
        if (m_autoScroll)
            scrollToNewest();
    });
    // A rewritten row may wrap onto one more line: a list that shows its end keeps showing it, so the newest words
    // stay in view (a list scrolled elsewhere stays where it is).
    connect(m_model, &QAbstractItemModel::dataChanged, this, [this] {
        const QScrollBar* bar = m_list->verticalScrollBar();
        // During the scroll animation the bar is not at its maximum yet but on its way there, so
        // that counts as showing the end.
        if (m_autoScroll
            && (bar->value() == bar->maximum() || m_scrollAnimation->state() == QAbstractAnimation::Running))
            scrollToNewest();
    });
    return m_list;
}

void LiveTranscriptBanner::buildJumpButton()
{
    // A child of the list and not of its viewport, so it stays in its corner while the rows scroll
    // beneath it.
    m_jump = new QToolButton(m_list);
    m_jump->setAutoRaise(true);
    m_jump->setFocusPolicy(Qt::NoFocus);
    m_jump->setToolTip(tr("Jump to the newest"));
    QColor white(Qt::white);
    white.setAlphaF(0.9f);
    m_jump->setIcon(QIcon(SymbolIcon::pixmap(QStringLiteral("arrow.down.circle.fill"), white, 20, devicePixelRatio())));
    m_jump->setIconSize({ 20, 20 });
    m_jump->hide();
    m_jumpOpacity = new QGraphicsOpacityEffect(m_jump);
    // Starts at 0 because fadeJumpButton() begins each fade at the current opacity.
    m_jumpOpacity->setOpacity(0);
    m_jump->setGraphicsEffect(m_jumpOpacity);
    m_jumpFade = new QPropertyAnimation(m_jumpOpacity, "opacity", this);
    m_jumpFade->setEasingCurve(easeInOut());
    // Runs after a fade in either direction. Only a fade-out may hide the button; hiding is needed
    // because a widget at opacity 0 would still take clicks.
    connect(m_jumpFade, &QPropertyAnimation::finished, this, [this] {
        if (!m_jumpShown)
            m_jump->hide();
    });
    // Following is switched on again at once, so rows that arrive during the scroll move its
    // target further down.
    connect(m_jump, &QToolButton::clicked, this, [this] {
        scrollToNewest();
        m_autoScroll = true;
        fadeJumpButton(false);
    });
}

QAbstractButton* LiveTranscriptBanner::buildHandle()
{
    auto* handle = new StripButton(m_expanded);
    handle->setFixedHeight(kHandleHeight);
    handle->setIcon(
        QIcon(SymbolIcon::pixmap(QStringLiteral("chevron.up"), tertiary(palette()), 10, devicePixelRatio())));
    handle->setIconSize({ 10, 10 });
    handle->setToolTip(tr("Collapse"));
    // The fold timer may still be running after this click; when it fires, setExpanded(false)
    // finds the banner folded and does nothing.
    connect(handle, &QToolButton::clicked, this, [this] { setExpanded(false); });
    m_handle = handle;
    return m_handle;
}

// Collapsed: one bar with a red dot, the duration while recording and a chevron.
void LiveTranscriptBanner::buildCollapsedBar()
{
    auto* barButton = new StripButton(m_stage);
    barButton->setFixedHeight(kCollapsedBarHeight);
    auto* row = new QHBoxLayout(barButton);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(6);
    // The waveform lies under the row, over the whole bar.
    m_wave = new WaveformBarView(barButton);
    m_wave->setOpacity(0.6);
    m_wave->lower();
    // The waveform is not part of the row's layout; eventFilter() gives it the bar's rectangle at
    // each resize.
    barButton->installEventFilter(this);
    auto* dot = new QLabel(barButton);
    dot->setPixmap(recordingDot());
    row->addWidget(dot);
    m_duration = new QLabel(barButton);
    m_duration->setTextFormat(Qt::PlainText);
    QFont mono = caption(font());
    mono.setStyleHint(QFont::Monospace);
    // Digits of equal width keep the duration from shifting as it counts up.
    mono.setFamily(QStringLiteral("monospace"));
    m_duration->setFont(mono);
    m_duration->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(m_duration);
    row->addStretch();
    auto* chevron = new QLabel(barButton);
    chevron->setPixmap(SymbolIcon::pixmap(QStringLiteral("chevron.down"), tertiary(palette()), 10, devicePixelRatio()));
    row->addWidget(chevron);
    // The labels let the mouse through, so a press on one of them goes straight to the button.
    for (QWidget* child :
        { static_cast<QWidget*>(dot), static_cast<QWidget*>(m_duration), static_cast<QWidget*>(chevron) })
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(barButton, &QToolButton::clicked, this, [this] {
        // The flag, and not a stopped timer, keeps the banner open: a running timer still fires,
        // but onFoldDue() and onHoverStep() then leave the form alone. The next start of a
        // recording clears it.
        m_userDidManuallyExpand = true;
        setExpanded(true);
    });
    m_bar = barButton;
    // Created last of all: placeForms() takes a null m_barOpacity as the sign that the forms are
    // not finished.
    m_barOpacity = new QGraphicsOpacityEffect(m_bar);
    m_barOpacity->setEnabled(false);
    m_bar->setGraphicsEffect(m_barOpacity);
}

// The callbacks hold references, so the controller and the palette must outlive the banner. The
// connections have the banner as their receiver and end with it.
LiveTranscriptBanner* LiveTranscriptBanner::make(
    MeetingRecorderController& controller, const SpeakerColorPalette& palette, Clock& clock, QWidget* parent)
{
    using C = MeetingRecorderController;
    auto* banner = new LiveTranscriptBanner(
        Source {
            .isRecording = [&controller] { return controller.isRecording(); },
            .segments = [&controller] { return controller.mergedSegments(); },
            .formattedDuration = [&controller] { return controller.formattedDuration(); },
            .speakerColor
            = [&palette](const QString& speaker, const QStringList& shown,
                  const QColor& backdrop) { return SpeakerLabelColors::color(palette, speaker, shown, backdrop); },
            .level =
                [&controller] {
                    // The waveform shows the louder of the two inputs: 0.2 from the microphone and
                    // 0.6 from the meeting give 0.6. It is read at each refresh(), which the
                    // signals connected below trigger.
                    const DualAudioEngine& engine = controller.dualEngine();
                    return std::max(engine.micLevel(), engine.meetingLevel());
                },
            .errorMessage = [&controller] { return controller.errorMessageText(); },
            .meetingAudioWarning = [&controller] { return controller.meetingAudioWarning(); },
        },
        clock, parent);
    connect(&controller, &C::isRecordingChanged, banner, &LiveTranscriptBanner::refresh);
    connect(&controller, &C::mergedSegmentsChanged, banner, &LiveTranscriptBanner::refresh);
    connect(&controller, &C::recordingDurationChanged, banner, &LiveTranscriptBanner::refresh);
    connect(&controller, &C::errorMessageChanged, banner, &LiveTranscriptBanner::refresh);
    connect(&controller, &C::meetingAudioWarningChanged, banner, &LiveTranscriptBanner::refresh);
    return banner;
}

bool LiveTranscriptBanner::isFoldPending() const
{
    // A fold waits in two phases, first on m_fold and then, if the pointer is over the banner, on
    // m_hoverWait. After a manual opening this can stay true until the running timer fires,
    // although no fold follows.
    return m_fold->isActive() || m_hoverWait->isActive();
}

bool LiveTranscriptBanner::isWaitingForPointer() const
{
    return m_hoverWait->isActive();
}

void LiveTranscriptBanner::refresh()
{
    const bool recording = m_source.isRecording();
    // Acts only on a change of state, since refresh() also runs for each new segment and duration.
    // A start forgets the earlier manual opening, opens the banner and restarts the countdown; a
    // stop cancels the countdown and leaves the form as it is.
    if (recording != std::exchange(m_wasRecording, recording)) {
        if (recording) {
            m_userDidManuallyExpand = false;
            setExpanded(true);
            startFoldTimer();
        } else {
            cancelFoldTimer();
        }
    }
    const QList<TaggedSegment> segments = m_source.segments();
    // Set before the model changes, because the rows it lays out and repaints look up their
    // colours with this list.
    m_shownSpeakers = SpeakerLabelColors::inOrder(segments, [](const TaggedSegment& s) { return s.speaker; });
    m_model->setSegments(segments);
    // Decided after setSegments(), so the first row brings up the list and an emptied transcript
    // brings back the waiting row.
    m_content->setCurrentWidget(m_model->rowCount() ? static_cast<QWidget*>(m_list) : m_waiting);
    m_wave->setAudioLevel(m_source.level ? m_source.level() : 0.0f);
    m_wave->setRecording(recording);
    m_duration->setVisible(recording);
    if (recording)
        m_duration->setText(m_source.formattedDuration());

    QStringList notices;
    // Both callbacks are optional and an empty text is dropped. With both present, the error
    // stands on the first line and the audio warning on the second.
    for (const auto* text : { &m_source.errorMessage, &m_source.meetingAudioWarning }) {
        if (*text) {
            if (QString line = (*text)(); !line.isEmpty())
                notices.append(std::move(line));
        }
    }
    const QString notice = notices.join(u'\n');
    // An unchanged text is not set again, which spares the label a new layout at each refresh.
    if (notice != m_noticeText->text())
        m_noticeText->setText(notice);
    m_notice->setVisible(!notice.isEmpty());
}

void LiveTranscriptBanner::setExpanded(bool expanded)
{
    if (m_isExpanded == expanded)
        return;
    // Changes when the fold begins, not when it ends, so a second call for the same form returns
    // above even while the animation runs.
    m_isExpanded = expanded;
    if (expanded) {
        // Reopened, the list shows its top until the count next changes or the jump button is used.
        m_scrollAnimation->stop();
        m_list->scrollToTop();
    }
    // Both forms show while one gives way to the other.
    m_formAnimation->stop();
    m_expandedOpacity->setEnabled(true);
    m_barOpacity->setEnabled(true);
    m_expanded->show();
    m_bar->show();
    m_formAnimation->setDuration(int(m_clock.timerInterval(kFoldDuration).count()));
    // Starts from the share now visible: a fold reversed at 0.4 opens from 0.4 to 1 without a
    // jump.
    m_formAnimation->setStartValue(m_formShown);
    m_formAnimation->setEndValue(expanded ? 1.0 : 0.0);
    m_formAnimation->start();
}

void LiveTranscriptBanner::showForm()
{
    // Sets the exact end value, switches the effects off and hides the form that gave way, so that
    // it takes no more clicks.
    m_formShown = m_isExpanded ? 1.0 : 0.0;
    m_expandedOpacity->setEnabled(false);
    m_barOpacity->setEnabled(false);
    m_expanded->setVisible(m_isExpanded);
    m_bar->setVisible(!m_isExpanded);
    placeForms();
}

void LiveTranscriptBanner::placeForms()
{
    if (!m_barOpacity)
        return; // a resize while the banner is still being made
    const int expandedHeight = kExpandedHeight + kHandleHeight;
    const double shown = m_formShown;
    const int width = m_stage->width();
    // Both forms follow m_formShown. If they were 220 and 20 px high, a value of 0.5 would make
    // the stage 120 px high and put the expanded form's top at -110, with both opacities at 0.5.
    // The new height can bring a resize event and so a nested call through eventFilter(); that
    // ends there, since setting the same height again changes nothing.
    m_stage->setFixedHeight(int(std::lround(kCollapsedBarHeight + (expandedHeight - kCollapsedBarHeight) * shown)));
    m_expanded->setGeometry(0, int(std::lround(-(1 - shown) * expandedHeight)), width, expandedHeight);
    m_bar->setGeometry(0, 0, width, kCollapsedBarHeight);
    m_expandedOpacity->setOpacity(shown);
    m_barOpacity->setOpacity(1 - shown);
}

void LiveTranscriptBanner::startFoldTimer()
{
    // Stops the hover wait too; left over from an earlier countdown, it could fold the banner
    // before the new delay is over.
    cancelFoldTimer();
    m_fold->start(m_clock.timerInterval(kFoldDelay));
}

void LiveTranscriptBanner::cancelFoldTimer()
{
    m_fold->stop();
    m_hoverWait->stop();
}

void LiveTranscriptBanner::onFoldDue()
{
    if (m_userDidManuallyExpand)
        return;
    // With the pointer over the banner the fold is put off, not dropped: from here on
    // onHoverStep() looks again at each interval.
    if (m_isHovering) {
        m_hoverWait->start(m_clock.timerInterval(kHoverStep));
        return;
    }
    setExpanded(false);
}

void LiveTranscriptBanner::onHoverStep()
{
    if (m_userDidManuallyExpand) {
        m_hoverWait->stop();
        return;
    }
    // The timer keeps repeating while the pointer stays, so the fold comes with the first step
    // after it has left, not at the moment of leaving.
    if (m_isHovering)
        return;
    m_hoverWait->stop();
    setExpanded(false);
}

void LiveTranscriptBanner::enterEvent(QEnterEvent* event)
{
    m_isHovering = true;
    QWidget::enterEvent(event);
}

void LiveTranscriptBanner::leaveEvent(QEvent* event)
{
    // Qt sends no leave event when the pointer moves onto a child widget, so this means that it
    // has left the whole banner.
    m_isHovering = false;
    QWidget::leaveEvent(event);
}

bool LiveTranscriptBanner::eventFilter(QObject* watched, QEvent* event)
{
    // The filter only watches: it passes each event on to the base class, so the list still
    // scrolls by wheel and keys.
    if (watched == m_bar && event->type() == QEvent::Resize)
        m_wave->setGeometry(m_bar->rect());
    if (watched == m_stage && event->type() == QEvent::Resize)
        placeForms();
    // Counts as a user's scroll even if the list has no room to move.
    if (watched == m_list->viewport() && event->type() == QEvent::Wheel)
        userScrolled();
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        // Only the keys that move the list count; any other key leaves the following of new rows
        // on.
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            userScrolled();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void LiveTranscriptBanner::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeJumpButton();
}

void LiveTranscriptBanner::userScrolled()
{
    m_autoScroll = false;
    // A running animation would otherwise drag the list back towards its target against the user's
    // scroll.
    m_scrollAnimation->stop();
    fadeJumpButton(true);
}

void LiveTranscriptBanner::fadeJumpButton(bool shown)
{
    // userScrolled() calls this for each wheel step; without this check every step would restart
    // the fade.
    if (shown == std::exchange(m_jumpShown, shown))
        return;
    if (shown) {
        m_jump->show();
        placeJumpButton();
    }
    m_jumpFade->stop();
    m_jumpFade->setDuration(int(m_clock.timerInterval(kFadeDuration).count()));
    // Begins at the opacity reached so far: a fade-out interrupted at 0.3 turns back from 0.3 to
    // 1.
    m_jumpFade->setStartValue(m_jumpOpacity->opacity());
    m_jumpFade->setEndValue(shown ? 1.0 : 0.0);
    m_jumpFade->start();
}

void LiveTranscriptBanner::onScrollPosition()
{
    const QScrollBar* bar = m_list->verticalScrollBar();
    const bool near = bar->maximum() - bar->value() < kNearEnd;
    // Only the step from far to near switches following on. While the list stays near its end
    // nothing happens here, so a small scroll by the user that does not leave this zone keeps
    // following off.
    if (near == std::exchange(m_nearEnd, near) || !near)
        return;
    m_autoScroll = true;
    fadeJumpButton(false);
}

void LiveTranscriptBanner::scrollToNewest()
{
    const int rows = m_model->rowCount();
    if (!rows)
        return;
    // Where the last row lies at the bottom of the visible area (asking lays the list out first).
    QScrollBar* bar = m_list->verticalScrollBar();
    const QRect last = m_list->visualRect(m_model->index(rows - 1));
    // The row's rectangle is relative to the viewport, so the scroll value is added to get its
    // place in the content. At value 100, with the row's bottom at 449 and a viewport 300 high,
    // the target is 100 + 449 + 1 - 300 = 250. A list shorter than the viewport gives a negative
    // result, which becomes 0.
    const int target = std::clamp(bar->value() + last.bottom() + 1 - m_list->viewport()->height(), 0, bar->maximum());
    // Comes before the early return, so that an older animation cannot carry the list away from a
    // target it already stands on.
    m_scrollAnimation->stop();
    if (target == bar->value())
        return;
    m_scrollAnimation->setDuration(int(m_clock.timerInterval(kScrollDuration).count()));
    m_scrollAnimation->setStartValue(bar->value());
    m_scrollAnimation->setEndValue(target);
    m_scrollAnimation->start();
}

void LiveTranscriptBanner::placeJumpButton()
{
    const QSize size = m_jump->sizeHint();
    // Keeps 8 px to the right and lower edges: in a list of 400 by 160 a button of 26 by 26 goes
    // to (366, 126). No layout manages it, so a resize and each fade-in call this.
    m_jump->move(m_list->width() - size.width() - 8, m_list->height() - size.height() - 8);
    m_jump->raise();
}
