/*
 * Draws a fixed-width dialog that guides the user through recording voice clips and saving them as
 * a profile, while a recorder object does the audio work. build() creates the widgets once, with
 * one panel per Panel value; afterwards refresh() rereads the recorder's state, clip count and
 * devices and shows the matching panel. It runs on the recorder's changed signal and on name
 * edits. Start, stop and retry clicks go the other way, as recorder calls whose outcome returns
 * through that signal. m_finished, set in done() or the destructor before cleanup, shuts off later
 * updates.
 */
#include "voice/VoiceEnrollmentSheet.h"

#include <algorithm>
#include <cmath>

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>

#include "audio/PermissionManager.h"
#include "voice/EnrollmentLevelMeter.h"
#include "voice/SpeakerColorGrid.h"
#include "widgets/BusyIndicator.h"
#include "widgets/SymbolIcon.h"
#include "widgets/ViewStyle.h"

namespace
{

using State = EnrollmentRecorder::State;
using Kind = State::Kind;

// The system colours, fixed.
constexpr QRgb kGreen = 0xff34c759;
constexpr QRgb kRed = 0xffff3b30;
constexpr QRgb kOrange = 0xffff9500;
constexpr QRgb kYellow = 0xffffcc00;
constexpr QRgb kGray = 0xff8e8e93;

// Taken off both sides of kWidth: 480 - 2 * 24 leaves 432 px for the content, a sum
// fillSilencePanel() relies on.
constexpr int kMargin = 24;
constexpr int kSectionSpacing = 20;
// The style sheets of the dots use a 5px radius, half of this, which makes them round; change both
// together.
constexpr int kDot = 10;

// Works on its own copy of the font, so the caller's font stays as it is. The font must be sized
// in points: pointSizeF() gives -1 for one sized in pixels.
QFont scaled(QFont font, double factor, QFont::Weight weight = QFont::Normal)
{
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

QLabel* label(const QString& text, const QFont& font, QWidget* parent)
{
    auto* made = new QLabel(text, parent);
    // Names and error messages end up in such labels. Qt's default would guess at rich text, so a
    // name with tags in it would be drawn as markup instead of as typed.
    made->setTextFormat(Qt::PlainText);
    made->setFont(font);
    return made;
}

// Like coloured(), hands back the label it was given, so that it can wrap label() within one
// expression.
QLabel* secondary(QLabel* made)
{
    // Picks a palette role rather than a fixed colour, so the text follows a change of theme.
    made->setForegroundRole(QPalette::PlaceholderText);
    return made;
}

// Changes only the WindowText entry of the label's own palette. A label that secondary() has moved
// to another role will not show the colour until its role is set back, as refreshRecording() does.
QLabel* coloured(QLabel* made, QRgb colour)
{
    QPalette palette = made->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgb(colour));
    made->setPalette(palette);
    return made;
}

QString rgba(QRgb colour, double alpha)
{
    // The alpha byte inside `colour` is ignored and `alpha` is used instead: kOrange at 0.1 gives
    // "rgba(255, 149, 0, 0.1)". arg() writes the number with a decimal point in any locale, which
    // the style sheet syntax needs.
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(qRed(colour)).arg(qGreen(colour)).arg(qBlue(colour)).arg(alpha);
}

// No button of the sheet takes Return for itself: only the default "Save Profile" does, through the dialog.
QPushButton* button(const QString& text, QWidget* parent)
{
    auto* made = new QPushButton(text, parent);
    // Inside a QDialog a push button is auto-default from the start and would take Return while it
    // has the focus.
    made->setAutoDefault(false);
    made->setDefault(false);
    return made;
}

// The prominent style: filled with `fill`, white text, dimmed when disabled.
void prominent(QPushButton* made, const QColor& fill, const QString& symbol = {})
{
    // The colours are written into the style as text, so they stay as they were when the sheet was
    // built. The disabled fill is the same colour at 40% opacity.
    made->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px;"
                                       " padding: 5px 14px; }"
                                       " QPushButton:disabled { background: %2; color: rgba(255, 255, 255, 0.7); }")
                            .arg(fill.name(), rgba(fill.rgb(), 0.4)));
    if (!symbol.isEmpty())
        made->setIcon(QIcon(SymbolIcon::pixmap(symbol, Qt::white, 14, made->devicePixelRatioF())));
}

// The layout makes `widget` a child of the new row, whatever parent it had before. The caller
// still has to put the returned row into a layout of its own.
QWidget* centred(QWidget* widget, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();
    layout->addWidget(widget);
    layout->addStretch();
    return row;
}

QLabel* passageBox(QWidget* parent)
{
    QFont serif = parent->font();
    serif.setStyleHint(QFont::Serif);
    serif.setFamilies({ QStringLiteral("serif") });
    serif.setItalic(true);
    auto* box = label({}, serif, parent);
    box->setWordWrap(true);
    box->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The background is the text colour at 4% opacity, so it is a faint tint on a light theme as
    // well as on a dark one.
    box->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 8px; padding: 10px; }")
                           .arg(rgba(parent->palette().color(QPalette::WindowText).rgb(), 0.04)));
    return box;
}

QWidget* busyRow(const QString& text, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();
    layout->addWidget(new BusyIndicator(row));
    layout->addWidget(label(text, row->font(), row));
    layout->addStretch();
    return row;
}

// Installs the layout on `panel`, which must not have one yet: Qt refuses a second layout on the
// same widget.
QVBoxLayout* column(QWidget* panel, int spacing)
{
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QWidget* symbolIcon(const QString& name, QRgb colour, int size, QWidget* parent)
{
    return new SymbolIcon(name, QColor::fromRgb(colour), size, parent);
}

} // namespace

const QStringList& VoiceEnrollmentSheet::readingPassages()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. refresh() picks an entry by clip count, which ties the order here to the order
    // of the clips.
    static const QStringList passages {
        QStringLiteral("The quick brown fox jumps over the lazy dog. This is how my voice usually sounds. I enjoy "
                       "conversations with colleagues regarding all sorts of topics throughout the day."),
        QStringLiteral("She sells seashells by the seashore. The shells she sells are surely seashells. Peter Piper "
                       "picked a peck of pickled peppers. Where is the peck that Peter Piper picked?"),
        QStringLiteral("How much wood would a woodchuck chuck if a woodchuck could chuck wood? He would chuck as "
                       "much wood as a woodchuck could if a woodchuck could chuck wood. Thank you all."),
    };
    return passages;
}

QString VoiceEnrollmentSheet::formatElapsed(double seconds)
{
    // Tenths counted as a whole, so 2.3 (2.29999...) is not cut to 2.2; the small allowance is far below a tenth.
    const long long tenths = seconds > 0 ? (long long)(std::floor(seconds * 10 + 1e-6)) : 0;
    // 23 tenths print as "2.3 s". Time is cut, not rounded, so 9.96 s gives 99 tenths and reads
    // "9.9 s"; zero and negative values read "0.0 s".
    return QString::asprintf("%d.%d s", int(tenths / 10), int(tenths % 10));
}

VoiceEnrollmentSheet::VoiceEnrollmentSheet(const RecorderFactory& makeRecorder, std::function<void()> onComplete,
    QWidget* parent, SoundSettingsOpener openSoundSettings)
    : QDialog(parent)
    , m_recorder(makeRecorder())
    , m_onComplete(std::move(onComplete))
    , m_openSoundSettings(openSoundSettings ? std::move(openSoundSettings)
                                            : SoundSettingsOpener(&PermissionManager::openDesktopSoundSettings))
{
    // The factory must return a recorder, since it is used without a null check from here on.
    setWindowTitle(tr("Enroll Voice"));
    setWindowModality(Qt::WindowModal);
    // The widgets must exist before the signals are connected and before refresh(), which writes
    // to them without checking for null.
    build();
    connect(m_recorder.get(), &EnrollmentRecorder::changed, this, &VoiceEnrollmentSheet::refresh);
    // Level changes have their own signal and move only the meter, without the full refresh() and
    // its height fitting.
    connect(m_recorder.get(), &EnrollmentRecorder::peakLevelChanged, this, [this] {
        if (!m_finished)
            m_meter->setLevel(m_recorder->peakLevel());
    });
    // Fills the sheet from the recorder's present state, so that it has its content and height
    // before it is first shown.
    refresh();
}

VoiceEnrollmentSheet::~VoiceEnrollmentSheet()
{
    // Destroyed without being closed (its window went first): the recorder still stops here.
    if (!m_finished) {
        // Set before cleanup(), so that a changed signal sent from within it finds refresh()
        // switched off. The child widgets still exist here; they go later, in the base class
        // destructor.
        m_finished = true;
        m_recorder->cleanup();
    }
}

// Returns at once, with the sheet still open. The pointer dangles once the sheet has closed and
// deleted itself, so a caller that keeps it needs a QPointer or the like.
VoiceEnrollmentSheet* VoiceEnrollmentSheet::open(QWidget* parent, const RecorderFactory& makeRecorder,
    std::function<void()> onComplete, SoundSettingsOpener openSoundSettings)
{
    auto* sheet = new VoiceEnrollmentSheet(makeRecorder, std::move(onComplete), parent, std::move(openSoundSettings));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Qualified because the static open() of this class hides the inherited one.
    sheet->QDialog::open();
    return sheet;
}

int VoiceEnrollmentSheet::selectedColorIndex() const
{
    return m_colors->selectedIndex();
}

QLabel* VoiceEnrollmentSheet::passageLabel() const
{
    // refresh() writes the same passage to both labels, so the text is right whichever is
    // returned. On panels other than recording this gives the label of the ready panel, which may
    // be hidden.
    return m_panel == Panel::recording ? m_recordingPassage : m_readyPassage;
}

// The calls run from top to bottom of the sheet. Creating the widgets in this order also sets the
// order in which Tab visits them.
void VoiceEnrollmentSheet::build()
{
    // Only the width is settled here; fitHeight() sets the height to suit the panel on show.
    setFixedWidth(kWidth);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    root->setSpacing(kSectionSpacing);
    addHeader(root);
    addNameField(root);
    addInputRow(root);
    addColourGrid(root);
    addClipProgress(root);
    root->addWidget(buildStateArea());
    root->addWidget(ViewStyle::sunkenDivider(this));
    addButtons(root);
}

// The symbol, the title and what to do.
void VoiceEnrollmentSheet::addHeader(QVBoxLayout* root)
{
    const QFont caption = scaled(font(), 0.85);
    auto* header = new QWidget(this);
    auto* headerLayout = column(header, 4);
    headerLayout->addWidget(
        new SymbolIcon(QStringLiteral("waveform.circle.fill"), palette().color(QPalette::Highlight), 40, header), 0,
        Qt::AlignHCenter);
    headerLayout->addWidget(
        label(tr("Enroll Voice"), scaled(font(), 1.4, QFont::DemiBold), header), 0, Qt::AlignHCenter);
    QLabel* intro = secondary(
        label(tr("Record 3 clips of clear speech (~10 seconds each) to create a voice profile."), caption, header));
    intro->setWordWrap(true);
    intro->setAlignment(Qt::AlignHCenter);
    // Added without a layout alignment, so the label gets the full width to wrap in; its own
    // alignment centres the text.
    headerLayout->addWidget(intro);
    root->addWidget(header);
    root->addWidget(ViewStyle::sunkenDivider(this));
}

void VoiceEnrollmentSheet::addNameField(QVBoxLayout* root)
{
    m_name = new QLineEdit(this);
    m_name->setPlaceholderText(tr("Speaker Name (e.g. your name)"));
    m_name->setMaximumWidth(300);
    m_name->setMinimumWidth(300);
    // Each edit goes through the full refresh(), which is how the name hint, Start Recording and
    // Save Profile follow the typing.
    connect(m_name, &QLineEdit::textChanged, this, &VoiceEnrollmentSheet::refresh);
    root->addWidget(centred(m_name, this));
}

// The input device and its level.
void VoiceEnrollmentSheet::addInputRow(QVBoxLayout* root)
{
    auto* input = new QWidget(this);
    auto* inputLayout = column(input, 8);
    auto* deviceRow = new QWidget(input);
    auto* deviceLayout = new QHBoxLayout(deviceRow);
    deviceLayout->setContentsMargins(0, 0, 0, 0);
    deviceLayout->setSpacing(8);
    deviceLayout->addStretch();
    deviceLayout->addWidget(new SymbolIcon(QStringLiteral("mic.fill"), QColor::fromRgb(kGray), 12, deviceRow));
    m_devices = new QComboBox(deviceRow);
    m_devices->setAccessibleName(tr("Input Device"));
    m_devices->setMaximumWidth(280);
    m_devices->setMinimumWidth(200);
    // Keeps a long device name from widening the menu, as the sheet's width is fixed.
    m_devices->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // activated is sent only for a choice made by the user, so the index that refreshDevices()
    // sets never comes back as a device change.
    connect(m_devices, &QComboBox::activated, this, &VoiceEnrollmentSheet::onDeviceChosen);
    deviceLayout->addWidget(m_devices);
    deviceLayout->addStretch();
    inputLayout->addWidget(deviceRow);
    m_meter = new EnrollmentLevelMeter(input);
    m_meter->setMinimumWidth(EnrollmentLevelMeter::kMaximumWidth);
    inputLayout->addWidget(m_meter, 0, Qt::AlignHCenter);
    root->addWidget(input);
}

void VoiceEnrollmentSheet::addColourGrid(QVBoxLayout* root)
{
    const QFont caption = scaled(font(), 0.85);
    auto* colour = new QWidget(this);
    auto* colourLayout = column(colour, 4);
    colourLayout->addWidget(secondary(label(tr("Speaker Color"), caption, colour)), 0, Qt::AlignHCenter);
    // No signal is connected: the chosen index stays in the grid and is read when it is asked for,
    // such as in onSave().
    m_colors = new SpeakerColorGrid(colour);
    colourLayout->addWidget(m_colors, 0, Qt::AlignHCenter);
    root->addWidget(colour);
}

// One dot a clip and how many are recorded.
void VoiceEnrollmentSheet::addClipProgress(QVBoxLayout* root)
{
    const QFont caption = scaled(font(), 0.85);
    auto* progress = new QWidget(this);
    auto* progressLayout = new QHBoxLayout(progress);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(8);
    progressLayout->addStretch();
    for (int i = 0; i < VoiceEnrollmentManager::kRequiredClipCount; ++i) {
        auto* dot = new QLabel(progress);
        dot->setFixedSize(kDot, kDot);
        // The position in m_dots is the clip index, which refreshProgress() compares with the clip
        // count.
        m_dots.append(dot);
        progressLayout->addWidget(dot);
    }
    m_clipLabel = secondary(label({}, caption, progress));
    progressLayout->addWidget(m_clipLabel);
    progressLayout->addStretch();
    root->addWidget(progress);
}

void VoiceEnrollmentSheet::addButtons(QVBoxLayout* root)
{
    auto* buttons = new QHBoxLayout;
    m_cancel = button(tr("Cancel"), this);
    // Escape reaches reject() too, through QDialog, so both ways out cancel the clip alike.
    connect(m_cancel, &QPushButton::clicked, this, &VoiceEnrollmentSheet::reject);
    buttons->addWidget(m_cancel);
    buttons->addStretch();
    m_save = button(tr("Save Profile"), this);
    prominent(m_save, palette().color(QPalette::Highlight));
    // Must come after button(), which clears the default flag. While refresh() keeps the button
    // hidden, Return does not press it.
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, &VoiceEnrollmentSheet::onSave);
    buttons->addWidget(m_save);
    root->addLayout(buttons);
}

QWidget* VoiceEnrollmentSheet::buildStateArea()
{
    auto* area = new QWidget(this);
    auto* layout = column(area, 12);
    const QFont callout = scaled(font(), 0.95);
    // Appends to m_panels as well as to the layout, since showPanel() uses the Panel value as an
    // index into that list. A new panel therefore needs its enum value and its block below at the
    // same position.
    auto panel = [&](int spacing) {
        auto* made = new QWidget(area);
        layout->addWidget(made);
        m_panels.append(made);
        return std::pair { made, column(made, spacing) };
    };

    // In the order of Panel.
    {
        auto [preparing, l] = panel(0);
        l->addWidget(busyRow(tr("Preparing..."), preparing));
    }
    {
        auto [ready, l] = panel(12);
        fillReadyPanel(ready, l);
    }
    {
        auto [all, l] = panel(8);
        l->addWidget(symbolIcon(QStringLiteral("checkmark.circle.fill"), kGreen, 28, all), 0, Qt::AlignHCenter);
        m_allRecordedText = label(tr("All %1 clips recorded. Click Save Profile below.")
                                      .arg(qint64(VoiceEnrollmentManager::kRequiredClipCount)),
            callout, all);
        m_allRecordedText->setAlignment(Qt::AlignHCenter);
        l->addWidget(m_allRecordedText);
    }
    {
        auto [recording, l] = panel(8);
        fillRecordingPanel(recording, l);
    }
    {
        auto [silence, l] = panel(12);
        fillSilencePanel(silence, l);
    }
    {
        auto [processing, l] = panel(0);
        l->addWidget(busyRow(tr("Extracting voice profile..."), processing));
    }
    {
        auto [saved, l] = panel(8);
        l->addWidget(symbolIcon(QStringLiteral("checkmark.circle.fill"), kGreen, 28, saved), 0, Qt::AlignHCenter);
        m_doneText = label({}, callout, saved);
        l->addWidget(m_doneText, 0, Qt::AlignHCenter);
    }
    {
        auto [failed, l] = panel(8);
        fillFailedPanel(failed, l);
    }
    // Child widgets would otherwise appear together with their parent, stacked one below another.
    // Hiding them here leaves showPanel() to bring up a single one.
    for (QWidget* made : std::as_const(m_panels))
        made->hide();
    return area;
}

// The passage to read and Start Recording.
void VoiceEnrollmentSheet::fillReadyPanel(QWidget* ready, QVBoxLayout* l)
{
    auto* read = new QWidget(ready);
    auto* readLayout = column(read, 6);
    readLayout->addWidget(secondary(label(tr("Read this aloud:"), scaled(font(), 0.85, QFont::Medium), read)));
    m_readyPassage = passageBox(read);
    readLayout->addWidget(m_readyPassage);
    l->addWidget(read);
    m_start = button(tr("Start Recording"), ready);
    prominent(m_start, QColor::fromRgb(kRed), QStringLiteral("mic.fill"));
    // There is no check of the name here: refresh() keeps the button disabled while the name is
    // blank.
    connect(m_start, &QPushButton::clicked, this, [this] { m_recorder->startRecording(); });
    l->addWidget(m_start, 0, Qt::AlignHCenter);
    m_nameHint = coloured(label(tr("Enter a name first"), scaled(font(), 0.8), ready), kOrange);
    l->addWidget(m_nameHint, 0, Qt::AlignHCenter);
}

// The passage, the silence strip, the time, the hint and Stop Recording.
void VoiceEnrollmentSheet::fillRecordingPanel(QWidget* recording, QVBoxLayout* l)
{
    const QFont caption = scaled(font(), 0.85);
    m_recordingPassage = passageBox(recording);
    l->addWidget(m_recordingPassage);
    m_silenceStrip = new QFrame(recording);
    // The style below selects by this name. A QLabel is also a QFrame, so a selector by type would
    // give the labels inside the strip the border as well.
    m_silenceStrip->setObjectName(QStringLiteral("silenceStrip"));
    m_silenceStrip->setStyleSheet(
        QStringLiteral("#silenceStrip { background: %1; border: 1px solid %2; border-radius: 6px; }")
            .arg(rgba(kOrange, 0.1), rgba(kOrange, 0.3)));
    auto* stripLayout = new QHBoxLayout(m_silenceStrip);
    stripLayout->setContentsMargins(10, 6, 10, 6);
    stripLayout->addWidget(symbolIcon(QStringLiteral("exclamationmark.triangle.fill"), kYellow, 12, m_silenceStrip));
    stripLayout->addWidget(
        coloured(label(tr("No audio input detected from microphone"), caption, m_silenceStrip), kOrange));
    stripLayout->addStretch();
    l->addWidget(m_silenceStrip);
    auto* timeRow = new QWidget(recording);
    auto* timeLayout = new QHBoxLayout(timeRow);
    timeLayout->setContentsMargins(0, 0, 0, 0);
    timeLayout->addStretch();
    auto* dot = new QLabel(timeRow);
    dot->setFixedSize(kDot, kDot);
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 5px;").arg(rgba(kRed, 0.8)));
    timeLayout->addWidget(dot);
    QFont mono = scaled(font(), 1.25, QFont::Medium);
    // Digits of equal width keep the centred row from shifting as the tenths run.
    mono.setStyleHint(QFont::Monospace);
    mono.setFamilies({ QStringLiteral("monospace") });
    m_time = label({}, mono, timeRow);
    timeLayout->addWidget(m_time);
    timeLayout->addStretch();
    l->addWidget(timeRow);
    m_hint = label({}, caption, recording);
    m_hint->setAlignment(Qt::AlignHCenter);
    l->addWidget(m_hint);
    m_stop = button(tr("Stop Recording"), recording);
    prominent(m_stop, QColor::fromRgb(kRed), QStringLiteral("stop.fill"));
    connect(m_stop, &QPushButton::clicked, this, &VoiceEnrollmentSheet::onStop);
    l->addWidget(m_stop, 0, Qt::AlignHCenter);
}

// A recording stopped for silence: why, the sound settings and Try Again.
void VoiceEnrollmentSheet::fillSilencePanel(QWidget* silence, QVBoxLayout* l)
{
    const QFont caption = scaled(font(), 0.85);
    l->addWidget(symbolIcon(QStringLiteral("mic.slash.fill"), kOrange, 36, silence), 0, Qt::AlignHCenter);
    QFont headline = font();
    headline.setBold(true);
    l->addWidget(label(tr("No Audio Input Detected"), headline, silence), 0, Qt::AlignHCenter);
    QLabel* why = secondary(label(tr("The recording was stopped because no audio was received. Try selecting a "
                                     "different input device above, or check the sound settings."),
        caption, silence));
    why->setWordWrap(true);
    why->setAlignment(Qt::AlignHCenter);
    // At most 360 px of text, centred: margins rather than an alignment, which would lose the wrapped height.
    const int side = std::max(0, (kWidth - 2 * kMargin - 360) / 2);
    why->setContentsMargins(side, 0, side, 0);
    l->addWidget(why);
    m_soundSettings = button(tr("Open Sound Settings"), silence);
    m_soundSettings->setFlat(true);
    m_soundSettings->setFont(caption);
    m_soundSettings->setCursor(Qt::PointingHandCursor);
    m_soundSettings->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; }").arg(palette().color(QPalette::Link).name()));
    // Never an empty function: the constructor puts in the desktop's opener when none is given.
    connect(m_soundSettings, &QPushButton::clicked, this, [this] { m_openSoundSettings(); });
    l->addWidget(m_soundSettings, 0, Qt::AlignHCenter);
    m_silenceTryAgain = button(tr("Try Again"), silence);
    prominent(m_silenceTryAgain, palette().color(QPalette::Highlight), QStringLiteral("arrow.counterclockwise"));
    // Goes straight to a new recording, while the error panel's Try Again goes back to prepare().
    connect(m_silenceTryAgain, &QPushButton::clicked, this, [this] { m_recorder->startRecording(); });
    l->addWidget(m_silenceTryAgain, 0, Qt::AlignHCenter);
}

// The error and Try Again.
void VoiceEnrollmentSheet::fillFailedPanel(QWidget* failed, QVBoxLayout* l)
{
    const QFont caption = scaled(font(), 0.85);
    l->addWidget(symbolIcon(QStringLiteral("exclamationmark.triangle.fill"), kYellow, 28, failed), 0, Qt::AlignHCenter);
    m_errorText = coloured(label({}, caption, failed), kRed);
    // The message comes from the recorder and can be of any length; fitHeight() makes room for the
    // wrapped lines.
    m_errorText->setWordWrap(true);
    m_errorText->setAlignment(Qt::AlignHCenter);
    l->addWidget(m_errorText);
    m_errorTryAgain = button(tr("Try Again"), failed);
    connect(m_errorTryAgain, &QPushButton::clicked, this, &VoiceEnrollmentSheet::onErrorTryAgain);
    l->addWidget(m_errorTryAgain, 0, Qt::AlignHCenter);
}

bool VoiceEnrollmentSheet::nameIsBlank() const
{
    // Trimming serves this test only. A name of three spaces counts as blank, while " A " passes
    // and reaches the recorder with its spaces.
    return m_name->text().trimmed().isEmpty();
}

// Works from the current state alone and not from what changed, so it can be called at any time
// and repeated without harm.
void VoiceEnrollmentSheet::refresh()
{
    // Nothing is redrawn once the sheet is closing, even if the recorder still reports changes
    // while it cleans up.
    if (m_finished)
        return;
    const State& state = m_recorder->state();
    const int clips = m_recorder->clipCount();
    const bool blank = nameIsBlank();
    refreshDevices();
    refreshProgress();
    m_meter->setLevel(m_recorder->peakLevel());

    // The clip count is the index of the next passage: 0 clips show the first. With three clips
    // recorded the index is held at 2, the last one, as at(3) would be out of range.
    const QString passage = readingPassages().at(std::min(clips, int(readingPassages().size()) - 1));
    m_readyPassage->setText(passage);
    m_recordingPassage->setText(passage);
    m_start->setEnabled(!blank);
    m_nameHint->setVisible(blank);
    // Hidden rather than disabled until there are enough clips and a name; onSave() tests this
    // same visibility.
    m_save->setVisible(clips >= VoiceEnrollmentManager::kRequiredClipCount && !blank);

    switch (state.kind()) {
    case Kind::Idle:
        showPanel(Panel::preparing);
        break;
    case Kind::Ready:
        // One recorder state covers two panels, told apart by the clip count: with three clips
        // required, 0 to 2 ask for another recording and 3 points to Save Profile.
        showPanel(clips < VoiceEnrollmentManager::kRequiredClipCount ? Panel::ready : Panel::allRecorded);
        break;
    case Kind::Recording:
        // The texts are set before the panel appears, so it never shows those of the previous
        // clip.
        refreshRecording(state.elapsed());
        showPanel(Panel::recording);
        break;
    case Kind::SilenceDetected:
        showPanel(Panel::silence);
        break;
    case Kind::Processing:
        showPanel(Panel::processing);
        break;
    case Kind::Done:
        m_doneText->setText(tr("Profile saved for %1").arg(u'"' + state.text() + u'"'));
        showPanel(Panel::done);
        break;
    case Kind::Error:
        m_errorText->setText(state.text());
        showPanel(Panel::error);
        break;
    }
    // Comes last because the height depends on the texts and the visibility set above.
    fitHeight();
}

void VoiceEnrollmentSheet::refreshDevices()
{
    const QList<AudioDevice> devices = m_recorder->availableDevices();
    // The menu is rebuilt only when the list differs. Refreshes are frequent, and clearing it on
    // each of them would disturb a user who has it open.
    if (devices != m_shownDevices || m_devices->count() != devices.size()) {
        m_shownDevices = devices;
        const QSignalBlocker quiet(m_devices);
        // Filling an empty combo box makes its first item current by itself, so the index has to
        // be set again below after a rebuild.
        m_devices->clear();
        for (const AudioDevice& device : devices)
            m_devices->addItem(device.name, QVariant::fromValue(device.audioDeviceID));
    }
    // No current device reads as id 0, which no device has: no item is shown.
    const quint32 current = m_recorder->currentDeviceID().value_or(0);
    // findData() also gives -1 for a device missing from the list, so this case ends like having
    // no device, with no item shown.
    const int row = current == 0 ? -1 : m_devices->findData(QVariant::fromValue(current));
    if (m_devices->currentIndex() != row) {
        const QSignalBlocker quiet(m_devices);
        m_devices->setCurrentIndex(row);
    }
}

void VoiceEnrollmentSheet::refreshProgress()
{
    const int clips = m_recorder->clipCount();
    const int required = VoiceEnrollmentManager::kRequiredClipCount;
    for (int i = 0; i < m_dots.size(); ++i) {
        const QString fill = i < clips ? QColor::fromRgb(kGreen).name() : rgba(kGray, 0.3);
        m_dots[i]->setStyleSheet(QStringLiteral("background: %1; border-radius: 5px;").arg(fill));
        // Keeps the state readable as a plain value, without having to parse the style sheet.
        m_dots[i]->setProperty("filled", i < clips);
    }
    // Names the clip to record next, not the number done: 0 clips give "Clip 1 of 3" and 2 give
    // "Clip 3 of 3". With 3 done, min(4, 3) keeps it at "Clip 3 of 3".
    m_clipLabel->setText(tr("Clip %1 of %2").arg(qint64(std::min(clips + 1, required))).arg(qint64(required)));
}

void VoiceEnrollmentSheet::refreshRecording(double elapsed)
{
    const bool silent = m_recorder->silenceWarningActive();
    m_silenceStrip->setVisible(silent);
    m_time->setText(formatElapsed(elapsed));
    // Gray marks the ordinary case and is not painted as such; the end of the method turns it into
    // the secondary style.
    QRgb colour = kGray;
    // Silence comes first, so its warning replaces the hint about length however long the clip
    // already is.
    if (silent) {
        m_hint->setText(tr("Stopping automatically if silence continues..."));
        colour = kOrange;
    } else if (elapsed >= VoiceEnrollmentManager::kMinimumDuration
        && elapsed >= VoiceEnrollmentManager::kRecommendedDuration) {
        m_hint->setText(tr("Excellent! You can stop now."));
        colour = kGreen;
    } else if (elapsed >= VoiceEnrollmentManager::kMinimumDuration) {
        m_hint->setText(tr("Good! A bit more for best accuracy..."));
        colour = kGreen;
    } else {
        // The fraction is dropped: 2.7 s left reads "2s", and the last second before the minimum
        // reads "0s".
        m_hint->setText(tr("Keep speaking... (%1s more needed)")
                            .arg(qint64(std::trunc(VoiceEnrollmentManager::kMinimumDuration - elapsed))));
    }
    // The same label switches between both styles. secondary() leaves it on the placeholder role,
    // where a new WindowText colour has no effect, so the coloured branch also sets the role back.
    if (colour == kGray)
        secondary(m_hint);
    else
        coloured(m_hint, colour)->setForegroundRole(QPalette::WindowText);
    // Depends on the time alone: a silence warning does not disable the button.
    m_stop->setEnabled(elapsed >= VoiceEnrollmentManager::kMinimumDuration);
}

void VoiceEnrollmentSheet::showPanel(Panel panel)
{
    // The second test matters for the first call, when m_panel already says preparing but that
    // panel is still hidden. isVisible() is also false while the sheet itself is not on screen,
    // and then the loop simply runs again.
    const bool changed = panel != m_panel || !m_panels.at(int(panel))->isVisible();
    m_panel = panel;
    if (!changed)
        return;
    for (int i = 0; i < m_panels.size(); ++i)
        m_panels[i]->setVisible(i == int(panel));
}

void VoiceEnrollmentSheet::fitHeight()
{
    // The height follows the content at the fixed width; wrapped labels need their height for that width.
    layout()->activate();
    const int height = hasHeightForWidth() ? heightForWidth(kWidth) : sizeHint().height();
    // The size is fixed in both directions, so the user cannot drag it and the sheet also shrinks
    // when a shorter panel follows. Zero or a negative height means no usable answer and leaves
    // the size alone.
    if (height > 0 && height != this->height())
        setFixedSize(kWidth, height);
    keepOnScreen();
}

void VoiceEnrollmentSheet::keepOnScreen()
{
    // Placed once, over its window, the sheet grows downwards with its panels: moved up, its buttons stay in reach.
    const QScreen* shown = screen();
    // Before the sheet is shown its position means nothing yet; showEvent() calls this again once
    // it does.
    if (!isVisible() || !shown)
        return;
    const QRect available = shown->availableGeometry();
    const QRect frame = frameGeometry();
    // A screen area ending at 1079 and a frame ending at 1119 give -40, a move up by 40; a frame
    // that fits gives 0.
    int shift = std::min(0, available.bottom() - frame.bottom());
    // The top edge wins. If that frame starts at 20 on a screen starting at 0, the -40 is limited
    // to -20, so the title bar stays visible though the bottom does not fit. A frame starting
    // above the screen gets a positive shift and moves down.
    shift = std::max(shift, available.top() - frame.top());
    if (shift != 0)
        move(pos() + QPoint(0, shift));
}

QList<QPushButton*> VoiceEnrollmentSheet::stateButtons() const
{
    QList<QPushButton*> shown;
    const QWidget* area = m_panels.at(int(m_panel));
    for (QPushButton* candidate : { m_start, m_stop, m_soundSettings, m_silenceTryAgain, m_errorTryAgain }) {
        // isHidden() tells whether the button itself was hidden, so the answer is the same before
        // the sheet is on screen, when isVisible() would be false.
        if (area->isAncestorOf(candidate) && !candidate->isHidden())
            shown.append(candidate);
    }
    return shown;
}

void VoiceEnrollmentSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The constructor's refresh() already set the height, but could not correct the position of a
    // sheet not yet shown.
    keepOnScreen();
    // A dialog can be hidden and shown again, and preparation must not start a second time.
    if (m_prepared || m_finished)
        return;
    // Set before prepare(), so a show event arriving during that call does not start it again.
    m_prepared = true;
    // The state says how preparation ended; its future is not needed.
    m_recorder->prepare();
}

void VoiceEnrollmentSheet::onDeviceChosen(int row)
{
    const quint32 id = m_devices->itemData(row).value<quint32>();
    // Asks the recorder again instead of using m_shownDevices, which may be older than the devices
    // present now.
    const QList<AudioDevice> devices = m_recorder->availableDevices();
    const auto found = std::find_if(
        devices.begin(), devices.end(), [id](const AudioDevice& device) { return device.audioDeviceID == id; });
    // The device went away after the menu was drawn: the next device list redraws it.
    if (found == devices.end())
        return;
    // The menu already shows the chosen row. If the recorder ends up on another device, the next
    // refresh() sets the row from currentDeviceID().
    m_recorder->selectDevice(*found);
}

void VoiceEnrollmentSheet::onStop()
{
    // The state tells the outcome; the answer is not awaited past the sheet (nothing uses it).
    m_recorder->stopRecording();
}

void VoiceEnrollmentSheet::onSave()
{
    // The visibility stands for refresh()'s conditions, enough clips and a name that is not blank,
    // so a call that does not come from a click is held to them too.
    if (m_save->isHidden() || m_finished)
        return;
    // The continuation is this sheet's: when the sheet is gone, a late answer is dropped with it.
    m_recorder->processEnrollment(m_name->text(), m_colors->selectedIndex()).then(this, [this](bool saved) {
        // A failed save leaves the sheet open, and the recorder's state decides what it shows.
        if (!saved || m_finished)
            return;
        if (m_onComplete)
            m_onComplete();
        // Runs through done(), which cleans up the recorder and sets m_finished.
        accept();
    });
}

void VoiceEnrollmentSheet::onErrorTryAgain()
{
    // The state may have moved on since the panel was drawn, and then a late click must not
    // restart preparation.
    if (m_recorder->state().kind() != Kind::Error)
        return;
    m_recorder->prepare();
}

void VoiceEnrollmentSheet::reject()
{
    // The clip is cancelled first, as the base call below leads to done() and its cleanup(). After
    // the sheet has finished, the recorder is left alone.
    if (!m_finished)
        m_recorder->cancelRecording();
    QDialog::reject();
}

void VoiceEnrollmentSheet::done(int result)
{
    // accept() and reject() both end here, so this is the usual place of the single cleanup; the
    // flag keeps the destructor from repeating it.
    if (!m_finished) {
        m_finished = true;
        m_recorder->cleanup();
    }
    // Last, so that whoever listens for the dialog's finished signal finds the recorder already
    // cleaned up.
    QDialog::done(result);
}
