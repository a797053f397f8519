/*
 * Builds the Voice page from four sections and keeps it in step with QSettings and the voice
 * store. Control changes are written to QSettings straight from their signal handlers, while
 * filling the controls from stored values is arranged not to write anything back. Speaker rows are
 * never edited in place: changes go to the store, and reloadVoices() then rebuilds the whole list.
 * The device list is fetched on the background pool and comes back to the GUI thread through a
 * future watcher. The sections must be built before the first reloadVoices(), which uses the
 * layout and placeholder they create.
 */
#include "settings/VoiceSettingsTab.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>

#include "base/BackgroundPool.h"
#include "base/Clock.h"
#include "base/SettingsKeys.h"
#include "settings/SettingsForm.h"
#include "settings/SpeakerProfileRow.h"
#include "voiceid/VoiceID.h"
#include "widgets/BusyIndicator.h"
#include "widgets/SymbolIcon.h"

namespace
{

// Two decimals match the sliders' step of 0.01, so each position has its own text: 0.7 becomes
// "0.70".
QString formatted(double value)
{
    return QString::asprintf("%.2f", value);
}

// The stored threshold; only 0 (what an absent key reads as) falls back.
double storedThreshold(const Setting<double>& setting)
{
    const double stored = setting.read(QSettings());
    return stored == 0.0 ? setting.fallback : stored;
}

} // namespace

VoiceSettingsTab::VoiceSettingsTab(Services services, QWidget* parent)
    : QWidget(parent)
    , m_services(std::move(services))
{
    QVBoxLayout* page = SettingsForm::pageLayout(this);
    addEngineSection(page);
    addMicrophoneSection(page);
    addVoiceIDSection(page);
    addProfilesSection(page);
    page->addStretch(1);

    connect(&m_services.voices, &VoiceID::voicesDidChange, this, &VoiceSettingsTab::reloadVoices);
    m_refresh = new QTimer(this);
    m_refresh->setInterval(m_services.clock.timerInterval(kRelativeTimeRefresh));
    // All rows get the same time, so their texts agree. The rows are only refreshed here, not
    // rebuilt, so the widgets stay in place while the user works with them.
    connect(m_refresh, &QTimer::timeout, this, [this] {
        const QDateTime now = m_services.clock.now();
        for (SpeakerProfileRow* row : std::as_const(m_rows))
            row->refresh(now);
    });
    m_refresh->start();
    reloadVoices();
}

// The diarization engine: its mode and the model download.
void VoiceSettingsTab::addEngineSection(QVBoxLayout* page)
{
    QVBoxLayout* engine = SettingsForm::addSection(page, this);
    engine->addWidget(SettingsForm::headline(tr("Diarization Engine"), this));
    engine->addWidget(
        SettingsForm::caption(tr("Choose which model identifies who is speaking during recordings."), this));
    auto* modeRow = new QHBoxLayout;
    auto* modeTitle = new QLabel(tr("Mode"), this);
    // Plain text keeps the label from reading markup characters in a translation as rich text.
    modeTitle->setTextFormat(Qt::PlainText);
    modeRow->addWidget(modeTitle, 0, Qt::AlignTop);
    auto* radios = new QVBoxLayout;
    m_modes = new QButtonGroup(this);
    // Empty when the stored text names no known mode; the default is then checked below, but not
    // stored.
    const std::optional<DiarizationMode> stored
        = diarizationModeFromRawValue(QSettings().value(SettingsKeys::kDiarizationMode.name()).toString());
    for (const DiarizationMode mode : kAllDiarizationModes) {
        auto* radio = new QRadioButton(displayName(mode), this);
        radio->setChecked(mode == stored.value_or(kDefaultMode));
        // The button's id is the mode's enum value. The idClicked handler casts it back to a mode,
        // and modeButton() finds the button by it.
        m_modes->addButton(radio, static_cast<int>(mode));
        radios->addWidget(radio);
    }
    connect(m_modes, &QButtonGroup::idClicked, this, [this](int id) { chooseMode(static_cast<DiarizationMode>(id)); });
    modeRow->addLayout(radios);
    modeRow->addStretch(1);
    engine->addLayout(modeRow);
    // The indicator and its text share one parent widget, so setModelsReady() can show or hide the
    // row in one call. It starts out shown with the page, until setModelsReady(true) is called.
    m_downloading = new QWidget(this);
    auto* downloading = new QHBoxLayout(m_downloading);
    downloading->setContentsMargins(0, 0, 0, 0);
    downloading->setSpacing(6);
    downloading->addWidget(new BusyIndicator(m_downloading));
    downloading->addWidget(
        SettingsForm::captionIn(tr("Downloading models..."), SettingsForm::secondaryColor(this), m_downloading));
    downloading->addStretch(1);
    engine->addWidget(m_downloading);
}

// The microphone used for recordings and enrolment.
void VoiceSettingsTab::addMicrophoneSection(QVBoxLayout* page)
{
    QVBoxLayout* microphone = SettingsForm::addSection(page, this);
    microphone->addWidget(SettingsForm::headline(tr("Microphone"), this));
    microphone->addWidget(SettingsForm::caption(tr("Select which microphone to use for meeting recordings and voice "
                                                   "enrollment. This setting is independent of the system default "
                                                   "input device."),
        this));
    auto* deviceRow = new QHBoxLayout;
    auto* deviceTitle = new QLabel(tr("Input Device"), this);
    deviceTitle->setTextFormat(Qt::PlainText);
    deviceRow->addWidget(deviceTitle);
    m_devices = new QComboBox(this);
    m_devices->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated comes only from a choice by the user, not from setCurrentIndex(), so refilling the
    // list cannot overwrite the stored device. "System Default" carries an empty uid, which is
    // stored like any other and read back as entry 0.
    connect(m_devices, &QComboBox::activated, this, [this](int index) {
        QSettings settings;
        SettingsKeys::kSelectedInputDevice.write(settings, m_devices->itemData(index).toString());
    });
    deviceRow->addWidget(m_devices, 1);
    microphone->addLayout(deviceRow);
    // Gives the picker its "System Default" entry at once; the real devices follow when the page
    // is first shown.
    fillDevices({});
}

// How close a voice must be to an enrolled one.
void VoiceSettingsTab::addVoiceIDSection(QVBoxLayout* page)
{
    QVBoxLayout* voiceID = SettingsForm::addSection(page, this);
    voiceID->addWidget(SettingsForm::headline(tr("Voice ID"), this));
    voiceID->addWidget(SettingsForm::caption(
        tr("Controls how confidently the app must recognise a voice before labelling it. Lower values accept looser "
           "matches (more names shown, but more mistakes); higher values require a closer match (fewer mistakes, but "
           "voices may go unrecognised)."),
        this));
    // The limits are in hundredths, so 50 to 99 means 0.50 to 0.99. The last argument is an
    // output: addThreshold() stores the new value label in it.
    m_similarity = addThreshold(voiceID, tr("Recognition Threshold"), SettingsKeys::kVoiceSimilarityThreshold, 50, 99,
        tr("Minimum cosine similarity (0 = unrelated, 1 = identical) for a voice to match an enrolled speaker. It "
           "applies in both diarization modes: directly in the fast streaming engine, and turned into the matching "
           "cosine distance for the speaker matcher of the higher-accuracy engine."),
        m_similarityValue);
    m_embedding = addThreshold(voiceID, tr("Embedding Match Threshold"), SettingsKeys::kEmbeddingMatchThreshold, 20, 80,
        tr("Minimum cosine similarity for attributing an unidentified segment to a speaker based on voice embedding "
           "comparison. Lower values are more permissive; higher values require a closer voice match. Used when "
           "diarization gaps leave segments temporarily unattributed."),
        m_embeddingValue);
}

// The enrolled voices and the Enroll Voice button.
void VoiceSettingsTab::addProfilesSection(QVBoxLayout* page)
{
    QVBoxLayout* profiles = SettingsForm::addSection(page, this);
    profiles->addWidget(SettingsForm::headline(tr("Speaker Profiles"), this));
    profiles->addWidget(SettingsForm::caption(tr("Enrolled voices are matched automatically during recordings. "
                                                 "Enroll yourself and frequent meeting participants for best results."),
        this));
    // Stands in for the list while there are no rows; reloadVoices() switches its visibility.
    m_empty = new QWidget(this);
    auto* empty = new QVBoxLayout(m_empty);
    empty->setContentsMargins(0, 12, 0, 12);
    empty->setSpacing(8);
    auto* emptySymbol
        = new SymbolIcon(QStringLiteral("person.wave.2"), SettingsForm::secondaryColor(this), 22, m_empty);
    empty->addWidget(emptySymbol, 0, Qt::AlignHCenter);
    empty->addWidget(
        SettingsForm::captionIn(tr("No speaker profiles yet"), SettingsForm::secondaryColor(this), m_empty), 0,
        Qt::AlignHCenter);
    profiles->addWidget(m_empty);
    // The rows have a layout of their own, so a reload can append to it and they still stay above
    // the Enroll Voice button.
    m_rowsLayout = new QVBoxLayout;
    m_rowsLayout->setSpacing(0);
    profiles->addLayout(m_rowsLayout);
    auto* enrollRow = new QHBoxLayout;
    enrollRow->addStretch(1);
    auto* enroll = new QPushButton(
        QIcon(SymbolIcon::pixmap(QStringLiteral("mic.badge.plus"), palette().color(QPalette::ButtonText), 16)),
        tr("Enroll Voice"), this);
    enroll->setDefault(true);
    connect(enroll, &QPushButton::clicked, this, &VoiceSettingsTab::enroll);
    m_enroll = enroll;
    enrollRow->addWidget(enroll);
    profiles->addLayout(enrollRow);
}

VoiceSettingsTab::~VoiceSettingsTab() = default;

// Adds one block to `section`: name and current value on top, the slider below, then the help
// text. The slider works in whole hundredths and the setting in fractions. `valueLabel` receives
// the new label and the slider is returned; both belong to the page.
QSlider* VoiceSettingsTab::addThreshold(QVBoxLayout* section, const QString& name, const Setting<double>& setting,
    int minimum, int maximum, const QString& help, QLabel*& valueLabel)
{
    auto* block = new QVBoxLayout;
    block->setSpacing(4);
    auto* top = new QHBoxLayout;
    auto* title = new QLabel(name, this);
    title->setTextFormat(Qt::PlainText);
    top->addWidget(title);
    top->addStretch(1);
    const double value = storedThreshold(setting);
    // Shows the stored value itself, even outside the slider's range: with a range of 50 to 99, a
    // stored 0.30 reads "0.30" while the slider stands at 50.
    valueLabel = new QLabel(formatted(value), this);
    valueLabel->setTextFormat(Qt::PlainText);
    QFont digits = valueLabel->font();
    // Digits of equal width keep the label from changing size while the slider is dragged.
    digits.setStyleHint(QFont::Monospace);
    digits.setFamily(QStringLiteral("monospace"));
    valueLabel->setFont(digits);
    top->addWidget(valueLabel);
    block->addLayout(top);

    auto* slider = new QSlider(Qt::Horizontal, this);
    slider->setRange(minimum, maximum);
    slider->setSingleStep(1);
    slider->setPageStep(5);
    // Set without signals: a stored value outside the range is shown at the nearest end and never written back.
    {
        const QSignalBlocker blocker(slider);
        // Rounding matters, because 0.29 * 100 is slightly below 29 in floating point and would be
        // cut to 28.
        slider->setValue(qRound(value * 100));
    }
    QLabel* label = valueLabel;
    // `setting` is captured by reference and must outlive the slider, so pass a long-lived object
    // such as the SettingsKeys constants, not a temporary. The label is captured as a pointer
    // copy.
    connect(slider, &QSlider::valueChanged, this, [&setting, label](int step) {
        const double stepValue = step / 100.0;
        QSettings settings;
        setting.write(settings, stepValue);
        label->setText(formatted(stepValue));
    });
    block->addWidget(slider);
    QLabel* helpLabel = SettingsForm::caption(help, this);
    helpLabel->setFont(SettingsForm::captionFont(helpLabel->font()));
    block->addWidget(helpLabel);
    section->addLayout(block);
    return slider;
}

void VoiceSettingsTab::setModelsReady(bool ready)
{
    m_downloading->setVisible(!ready);
}

// Null when no button has the mode's id.
QRadioButton* VoiceSettingsTab::modeButton(DiarizationMode mode) const
{
    return qobject_cast<QRadioButton*>(m_modes->button(static_cast<int>(mode)));
}

void VoiceSettingsTab::chooseMode(DiarizationMode mode)
{
    QSettings settings;
    const QString key = SettingsKeys::kDiarizationMode.name();
    // The old value is compared as text, so an absent or unknown one counts as different: picking
    // the default for the first time still calls diarizationModeChanged. Picking the stored mode
    // again does not.
    const QString before = settings.value(key).toString();
    settings.setValue(key, rawValue(mode));
    settings.sync();
    // The preloader reads the stored mode back, so the store comes first.
    if (before != rawValue(mode) && m_services.diarizationModeChanged)
        m_services.diarizationModeChanged();
}

void VoiceSettingsTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    reloadVoices();
    loadInputDevices();
}

void VoiceSettingsTab::loadInputDevices()
{
    // A load already under way is enough, since its result will fill the picker; showing the page
    // repeatedly does not pile up slow requests.
    if (!m_services.listInputDevices || m_loadingDevices)
        return;
    m_loadingDevices = true;
    // The watcher is a child of the page. If the page is destroyed first, the watcher goes with it
    // and the handler never runs, though the background call may still finish.
    auto* watcher = new QFutureWatcher<QList<AudioDevice>>(this);
    // Connected before setFuture(), so that a list that arrives very quickly is not missed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        // The watcher is emitting this very signal, so it may only be deleted later; its result
        // can still be read below.
        watcher->deleteLater();
        m_loadingDevices = false;
        fillDevices(watcher->result());
        emit inputDevicesLoaded();
    });
    watcher->setFuture(QtConcurrent::run(&backgroundPool(), m_services.listInputDevices));
}

void VoiceSettingsTab::fillDevices(const QList<AudioDevice>& devices)
{
    // Clearing, filling and selecting would otherwise send index changes that no user made.
    const QSignalBlocker blocker(m_devices);
    m_devices->clear();
    m_devices->addItem(tr("System Default"), QString());
    for (const AudioDevice& device : devices)
        m_devices->addItem(device.name, device.uid);
    // An absent device shows "System Default" and keeps its uid stored until the user picks something.
    const QString stored = QSettings().value(SettingsKeys::kSelectedInputDevice.name()).toString();
    // Entry 0 is "System Default", so devices start at 1: with "m1" and "m2" present, a stored
    // "m2" selects entry 2. findData() gives -1 for an absent uid, which becomes 0 below.
    const int index = stored.isEmpty() ? 0 : m_devices->findData(stored);
    m_devices->setCurrentIndex(index < 0 ? 0 : index);
}

// Replaces all rows with new ones in the store's order. It can run from within a signal of one of
// the old rows, by way of setColor() or deleteVoice().
void VoiceSettingsTab::reloadVoices()
{
    for (SpeakerProfileRow* row : std::as_const(m_rows)) {
        // Hidden at once, because the deletion waits for the event loop and the old rows would
        // otherwise show together with the new ones. Deleting directly could destroy the row whose
        // signal is still being handled, along with the user id its handler holds.
        row->hide();
        row->deleteLater();
    }
    // Cleared before anything else, so the refresh timer never reaches a row that is waiting for
    // deletion.
    m_rows.clear();
    const QDateTime now = m_services.clock.now();
    const int current = m_services.voices.embeddingVersion();
    for (const VoiceEmbedding& voice : m_services.voices.allStoredVoices()) {
        auto* row = new SpeakerProfileRow(voice, now, staleNotice(voice.madeByEmbeddingVersion(), current), this);
        // The handlers run long after this loop, so they keep their own copy of the id instead of
        // referring to `voice`.
        const QString userID = voice.userID;
        connect(row, &SpeakerProfileRow::colorChosen, this, [this, userID](int index) { setColor(index, userID); });
        connect(row, &SpeakerProfileRow::deleteRequested, this, [this, userID] { deleteVoice(userID); });
        m_rowsLayout->addWidget(row);
        m_rows.append(row);
    }
    m_empty->setVisible(m_rows.isEmpty());
}

// With a current version of 2, a voice of version 1 is called older, one of version 3 is called
// other, and one of version 2 gets no notice.
QString VoiceSettingsTab::staleNotice(qint64 voiceVersion, int currentVersion)
{
    if (voiceVersion == currentVersion)
        return {};
    // A voice from a newer Orvane, after going back to an older one, is not "older".
    return voiceVersion < currentVersion ? tr("Older voice model: enroll again to be recognised")
                                         : tr("Other voice model: enroll again to be recognised");
}

void VoiceSettingsTab::setColor(int index, const QString& userID)
{
    // An unknown name changes nothing; the reload shows the store as it stands.
    (void)m_services.voices.setColor(userID, index);
    reloadVoices();
}

void VoiceSettingsTab::deleteVoice(const QString& userID)
{
    (void)m_services.voices.remove(userID);
    reloadVoices();
}

// Does nothing when no openEnrollment was supplied. The completion handler refers to this page, so
// it must not be run after the page is gone.
void VoiceSettingsTab::enroll()
{
    if (m_services.openEnrollment)
        m_services.openEnrollment(this, [this] { reloadVoices(); });
}
