#pragma once

#include <functional>
#include <memory>

#include <QDialog>
#include <QList>
#include <QStringList>

#include "voice/EnrollmentRecorder.h"

class EnrollmentLevelMeter;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class SpeakerColorGrid;

// The window-modal dialog in which the user enrols a voice: a name, a speaker colour and an input device, three
// passages read aloud one clip each, then "Save Profile". A thin view over one recorder, made fresh for each
// sheet: what it shows comes from the recorder's state, and each button calls one recorder operation. It keeps
// only the typed name (never trimmed or changed) and the chosen colour index.
//
// Preparation starts when the sheet is first shown. Return presses "Save Profile" only while it is shown (no other
// button is a default one); Escape and Cancel cancel the clip and close. However the sheet closes, the recorder is
// cleaned up once; answers that arrive after that are dropped.
//
// Thread rule: GUI thread only. The recorder lives and dies with the sheet.
class VoiceEnrollmentSheet : public QDialog
{
    Q_OBJECT

public:
    using RecorderFactory = std::function<std::unique_ptr<EnrollmentRecorder>()>;
    using SoundSettingsOpener = std::function<void()>;

    /// What the state area shows.
    enum class Panel { preparing, ready, allRecorded, recording, silence, processing, done, error };

    static constexpr int kWidth = 480;

    /// The three passages read aloud, in clip order.
    static const QStringList& readingPassages();
    /// The elapsed time of a clip as the recording panel shows it: "%d.%d s", both parts truncated.
    static QString formatElapsed(double seconds);

    /// `onComplete` runs once after a successful save, before the sheet closes; `openSoundSettings` defaults to
    /// the desktop's sound settings.
    VoiceEnrollmentSheet(const RecorderFactory& makeRecorder, std::function<void()> onComplete,
        QWidget* parent = nullptr, SoundSettingsOpener openSoundSettings = {});
    ~VoiceEnrollmentSheet() override;

    /// A new sheet, window-modal over `parent`'s window, deleted once closed.
    static VoiceEnrollmentSheet* open(QWidget* parent, const RecorderFactory& makeRecorder,
        std::function<void()> onComplete, SoundSettingsOpener openSoundSettings = {});

    EnrollmentRecorder& recorder() const { return *m_recorder; }
    Panel panel() const { return m_panel; }
    int selectedColorIndex() const;

    // The parts, for tests.
    QLineEdit* nameField() const { return m_name; }
    QComboBox* deviceMenu() const { return m_devices; }
    EnrollmentLevelMeter* levelMeter() const { return m_meter; }
    SpeakerColorGrid* colorGrid() const { return m_colors; }
    const QList<QLabel*>& progressDots() const { return m_dots; }
    QLabel* clipLabel() const { return m_clipLabel; }
    QLabel* passageLabel() const;
    QLabel* nameHint() const { return m_nameHint; }
    QLabel* timeLabel() const { return m_time; }
    QLabel* hintLabel() const { return m_hint; }
    QWidget* silenceStrip() const { return m_silenceStrip; }
    QLabel* errorLabel() const { return m_errorText; }
    QLabel* doneLabel() const { return m_doneText; }
    QPushButton* startButton() const { return m_start; }
    QPushButton* stopButton() const { return m_stop; }
    QPushButton* soundSettingsButton() const { return m_soundSettings; }
    QPushButton* silenceTryAgainButton() const { return m_silenceTryAgain; }
    QPushButton* errorTryAgainButton() const { return m_errorTryAgain; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* saveButton() const { return m_save; }
    /// The state area's buttons on screen now.
    QList<QPushButton*> stateButtons() const;

public slots:
    void done(int result) override;
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void addHeader(QVBoxLayout* root);
    void addNameField(QVBoxLayout* root);
    void addInputRow(QVBoxLayout* root);
    void addColourGrid(QVBoxLayout* root);
    void addClipProgress(QVBoxLayout* root);
    void addButtons(QVBoxLayout* root);
    QWidget* buildStateArea();
    void fillReadyPanel(QWidget* ready, QVBoxLayout* l);
    void fillRecordingPanel(QWidget* recording, QVBoxLayout* l);
    void fillSilencePanel(QWidget* silence, QVBoxLayout* l);
    void fillFailedPanel(QWidget* failed, QVBoxLayout* l);
    void refresh();
    void refreshDevices();
    void refreshProgress();
    void refreshRecording(double elapsed);
    void showPanel(Panel panel);
    void fitHeight();
    /// Moves the sheet up (or down) as far as it must to lie within its screen's available area.
    void keepOnScreen();
    bool nameIsBlank() const;

    void onDeviceChosen(int row);
    void onStop();
    void onSave();
    void onErrorTryAgain();

    std::unique_ptr<EnrollmentRecorder> m_recorder;
    std::function<void()> m_onComplete;
    SoundSettingsOpener m_openSoundSettings;
    bool m_prepared = false;
    bool m_finished = false;
    Panel m_panel = Panel::preparing;
    QList<AudioDevice> m_shownDevices;

    QLineEdit* m_name = nullptr;
    QComboBox* m_devices = nullptr;
    EnrollmentLevelMeter* m_meter = nullptr;
    SpeakerColorGrid* m_colors = nullptr;
    QList<QLabel*> m_dots;
    QLabel* m_clipLabel = nullptr;
    QList<QWidget*> m_panels;
    QLabel* m_readyPassage = nullptr;
    QLabel* m_recordingPassage = nullptr;
    QLabel* m_nameHint = nullptr;
    QLabel* m_allRecordedText = nullptr;
    QWidget* m_silenceStrip = nullptr;
    QLabel* m_time = nullptr;
    QLabel* m_hint = nullptr;
    QLabel* m_errorText = nullptr;
    QLabel* m_doneText = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_soundSettings = nullptr;
    QPushButton* m_silenceTryAgain = nullptr;
    QPushButton* m_errorTryAgain = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_save = nullptr;
};
