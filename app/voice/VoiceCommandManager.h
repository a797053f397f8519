#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QFuture>
#include <QObject>
#include <QString>
#include <QTimer>

#include "voice/VoiceCommandMode.h"

class VoiceCommandCompletion;
class VoiceCommandTranscriber;

// One held push-to-talk shortcut as one voice command: activate() at key-down checks the microphone, asks for
// the overlay, starts the transcriber at once and works out the mode meanwhile (dictation when the keyboard focus
// is in the open note, a request about the selection when there is one, else a voice note); while held, a 30 Hz
// poll copies the transcript and level and, once the mode is dictation, types newly final text into the note;
// deactivate() at key-up stops the transcriber and hands its text to the completion, with the mode once known.
//
// Every press has a number: a detection that comes back after its press ended publishes nothing but still gives
// that press's completion its mode, a press whose capture never started finishes with no text (never an earlier
// press's), and a press's finish hides the overlay only when no newer press runs. A key-down while the previous
// press finishes starts the new press at once; the earlier press's text is still handed to the completion when its
// decoding ends.
//
// The microphone: the status read at key-down is the one last probed, and a new probe starts at every key-down.
// A press begins at once on a "granted" status; when its capture then cannot start, the new probe decides what the
// user is told ("Microphone access is not allowed." when the microphone has gone). On any other status the press
// waits for the new probe and begins when it finds a microphone while the key is still held.
//
// Thread rule: GUI thread only.
class VoiceCommandManager : public QObject
{
    Q_OBJECT
public:
    static constexpr int kPollIntervalMs = 33;
    static constexpr int kSelectionAnswerMs = 500;
    static constexpr int kFailureShownMs = 2000;

    struct Services
    {
        /// The microphone permission as last probed.
        std::function<bool()> microphoneGranted;
        /// Probes the microphone again; the future tells whether it is granted now. May be empty: the status read
        /// is then taken as it is.
        std::function<QFuture<bool>()> refreshMicrophone;
        std::function<bool()> isApplicationActive;
        /// When the keyboard focus is in the open note's page: asks it for its selection, answers through the
        /// callback (maybe never) and returns true; false when the focus is elsewhere.
        std::function<bool(QObject* context, std::function<void(const QString&)>)> askEditorSelection;
        /// Another application's selected text, if any may be read; asked off the GUI thread, as its owner may be
        /// slow to answer.
        std::function<QFuture<std::optional<QString>>()> otherSelection;
        /// Types at the open note's cursor; false when there is none.
        std::function<bool(const QString&)> insertText;
        /// Whether the transcriber loads its recogniser now, so that the first press decodes at once. Without,
        /// the first press loads it (about a second, during which it captures; nothing said is lost and a command
        /// longer than that ends as soon): a recogniser holds some 90 MB, which a program whose push-to-talk is
        /// never used need not hold. After a press the next press's recogniser is loaded either way.
        bool prepareAhead = true;
    };

    VoiceCommandManager(VoiceCommandTranscriber& transcriber, VoiceCommandCompletion& completion, Services services,
        QObject* parent = nullptr);

    void activate();
    void deactivate();

    bool isActive() const { return m_isActive; }
    std::optional<VoiceCommandMode> mode() const { return m_mode; }
    QString transcript() const { return m_transcript; }
    float audioLevel() const { return m_audioLevel; }
    int lastInsertedLength() const { return m_lastInsertedLength; }

signals:
    /// After any of isActive, mode, transcript or audioLevel was assigned.
    void changed();
    void overlayShowRequested();
    void overlayHideRequested();
    /// Why the press could not run; the overlay shows it for kFailureShownMs.
    void failed(const QString& reason);

private:
    // What a press's completion waits for: its mode and its text, which come back in either order.
    struct Outcome
    {
        std::optional<VoiceCommandMode> mode;
        std::optional<QString> text;
        int inserted = 0; // the dictated text typed while the key was held
        bool released = false;
        bool handed = false;
    };

    void begin();
    void refuseMicrophone();
    void detectMode(quint64 press, const std::shared_ptr<Outcome>& outcome);
    void modeDetected(quint64 press, const std::shared_ptr<Outcome>& outcome, const VoiceCommandMode& mode);
    void complete(quint64 press, const std::shared_ptr<Outcome>& outcome);
    void poll();
    /// Ends `press` whose transcriber could not start: rolled back at once, the reason told once the key-down's
    /// microphone probe has answered.
    void failStart(quint64 press, const QString& reason);
    void fail(const QString& reason);

    VoiceCommandTranscriber& m_transcriber;
    VoiceCommandCompletion& m_completion;
    Services m_services;
    QTimer m_poll;
    quint64 m_press = 0;
    /// The press whose capture started; only that press's key-up takes the transcriber's text.
    quint64 m_listeningPress = 0;
    bool m_isActive = false;
    /// The key is down and the press waits for the microphone probe.
    bool m_awaitingMicrophone = false;
    /// The probe started at the last key-down, and that key-down's number.
    QFuture<bool> m_microphoneProbe;
    quint64 m_microphoneCheck = 0;
    std::optional<VoiceCommandMode> m_mode;
    std::shared_ptr<Outcome> m_outcome; // the running press's
    QString m_transcript;
    float m_audioLevel = 0;
    int m_lastInsertedLength = 0;
};
