#pragma once

#include <chrono>
#include <functional>

#include <QList>
#include <QWidget>

#include "audio/AudioDevice.h"
#include "base/Setting.h"
#include "diarization/DiarizationMode.h"
#include "voiceid/VoiceMatcher.h"

class BusyIndicator;
class Clock;
class QButtonGroup;
class QComboBox;
class QLabel;
class QRadioButton;
class QSlider;
class QTimer;
class QVBoxLayout;
class SpeakerProfileRow;
class VoiceID;

// The settings window's Voice page: the diarization engine ("diarizationMode"), the input device
// ("selectedInputDeviceUID"), the two voice-matching thresholds ("voiceID_similarityThreshold",
// "embeddingMatchThreshold") and the enrolled voices with "Enroll Voice".
//
// Nothing is written until the user changes a control. A stored value the page cannot show (an unknown engine, a
// device that is absent now, a threshold outside its slider's range) shows the default or the nearest slider
// position and stays stored; only a stored 0 threshold falls back to its default. The sliders move in steps of
// 0.01 and write the step's value (v / 100.0) at every change.
//
// The device list is read each time the page is shown, off the GUI thread (the sound server may be slow to
// answer); the voices are reloaded when shown, on the store's voicesDidChange(), and after a colour change or a
// deletion (which the store does not signal). The enrolment lines are rewritten each minute. Every stored voice is
// listed; one made by another voice embedding than the running one is marked as needing a new enrolment, and can
// be recoloured and deleted like any other.
//
// Thread rule: GUI thread only. The services outlive the page.
class VoiceSettingsTab : public QWidget
{
    Q_OBJECT

public:
    static constexpr DiarizationMode kDefaultMode = DiarizationMode::Windowed;
    static constexpr std::chrono::milliseconds kRelativeTimeRefresh { 60 * 1000 };

    struct Services
    {
        VoiceID& voices;
        Clock& clock;
        /// The present input devices; runs off the GUI thread.
        std::function<QList<AudioDevice>()> listInputDevices;
        /// Called after the stored engine changed (the model preloader's preloadIfModeChanged()).
        std::function<void()> diarizationModeChanged;
        /// Opens the enrolment sheet over `parent`; `onComplete` runs after a voice was saved.
        std::function<void(QWidget* parent, std::function<void()> onComplete)> openEnrollment;
    };

    explicit VoiceSettingsTab(Services services, QWidget* parent = nullptr);
    ~VoiceSettingsTab() override;

    /// Shows or hides "Downloading models...": shown while the preloader is not ready.
    void setModelsReady(bool ready);
    /// Rebuilds the speaker rows from the store.
    void reloadVoices();
    /// Reads the device list again (off the GUI thread); the picker is refilled when it arrives.
    void loadInputDevices();

    /// The notice beside a voice made by embedding `voiceVersion` when the store matches `currentVersion`; empty
    /// when they are the same.
    static QString staleNotice(qint64 voiceVersion, int currentVersion);

    void setColor(int index, const QString& userID);
    void deleteVoice(const QString& userID);
    void enroll();

    // The parts, for tests.
    QRadioButton* modeButton(DiarizationMode mode) const;
    QWidget* downloadingRow() const { return m_downloading; }
    QComboBox* devicePicker() const { return m_devices; }
    QSlider* similaritySlider() const { return m_similarity; }
    QSlider* embeddingSlider() const { return m_embedding; }
    QLabel* similarityValue() const { return m_similarityValue; }
    QLabel* embeddingValue() const { return m_embeddingValue; }
    const QList<SpeakerProfileRow*>& rows() const { return m_rows; }
    QWidget* emptyVoices() const { return m_empty; }
    QWidget* enrollButton() const { return m_enroll; }

signals:
    /// The device list arrived and the picker holds it.
    void inputDevicesLoaded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void addEngineSection(QVBoxLayout* page);
    void addMicrophoneSection(QVBoxLayout* page);
    void addVoiceIDSection(QVBoxLayout* page);
    void addProfilesSection(QVBoxLayout* page);
    void chooseMode(DiarizationMode mode);
    void fillDevices(const QList<AudioDevice>& devices);
    QSlider* addThreshold(QVBoxLayout* section, const QString& name, const Setting<double>& setting, int minimum,
        int maximum, const QString& help, QLabel*& valueLabel);

    Services m_services;
    QButtonGroup* m_modes = nullptr;
    QWidget* m_downloading = nullptr;
    QComboBox* m_devices = nullptr;
    QSlider* m_similarity = nullptr;
    QSlider* m_embedding = nullptr;
    QLabel* m_similarityValue = nullptr;
    QLabel* m_embeddingValue = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QList<SpeakerProfileRow*> m_rows;
    QWidget* m_empty = nullptr;
    QWidget* m_enroll = nullptr;
    QTimer* m_refresh = nullptr;
    bool m_loadingDevices = false;
};
