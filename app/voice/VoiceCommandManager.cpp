#include "voice/VoiceCommandManager.h"

#include <memory>

#include "base/Graphemes.h"
#include "base/Logging.h"
#include "voice/VoiceCommandCompletion.h"
#include "voice/VoiceCommandTranscriber.h"

VoiceCommandManager::VoiceCommandManager(
    VoiceCommandTranscriber& transcriber, VoiceCommandCompletion& completion, Services services, QObject* parent)
    : QObject(parent)
    , m_transcriber(transcriber)
    , m_completion(completion)
    , m_services(std::move(services))
{
    m_poll.setInterval(kPollIntervalMs);
    connect(&m_poll, &QTimer::timeout, this, &VoiceCommandManager::poll);
    if (!m_services.prepareAhead) {
        qCInfo(lcVoiceCommand) << "VoiceCommandTranscriber will be prepared at the first press";
        return;
    }
    m_transcriber.prepare().then(this, [](const Expected<void, TranscriptionError>& prepared) {
        if (prepared)
            qCInfo(lcVoiceCommand) << "VoiceCommandTranscriber pre-prepared";
        else
            qCCritical(lcVoiceCommand).noquote()
                << QStringLiteral("VoiceCommandTranscriber pre-prepare failed (will retry on use): %1")
                       .arg(prepared.error().description());
    });
}

void VoiceCommandManager::activate()
{
    if (m_isActive || m_awaitingMicrophone)
        return;
    const quint64 check = ++m_microphoneCheck;
    m_microphoneProbe = m_services.refreshMicrophone ? m_services.refreshMicrophone() : QFuture<bool>();
    if (m_services.microphoneGranted()) {
        begin();
        return;
    }
    if (!m_services.refreshMicrophone) {
        refuseMicrophone();
        return;
    }
    // The status read may be older than a microphone plugged in since: the new probe decides.
    m_awaitingMicrophone = true;
    m_microphoneProbe.then(this, [this, check](bool granted) {
        if (check != m_microphoneCheck)
            return;
        const bool held = m_awaitingMicrophone;
        m_awaitingMicrophone = false;
        if (!granted) {
            refuseMicrophone();
            return;
        }
        if (held)
            begin();
        else
            qCInfo(lcVoiceCommand) << "Voice command skipped: released before the microphone check answered";
    });
}

void VoiceCommandManager::refuseMicrophone()
{
    qCCritical(lcVoiceCommand) << "Voice command skipped: microphone not authorized";
    emit failed(QStringLiteral("Microphone access is not allowed."));
}

void VoiceCommandManager::begin()
{
    const quint64 press = ++m_press;
    m_isActive = true;
    m_mode.reset();
    m_transcript.clear();
    m_audioLevel = 0;
    m_lastInsertedLength = 0;
    m_outcome = std::make_shared<Outcome>();
    emit changed();
    emit overlayShowRequested();
    // The capture runs from the key-down, whatever the mode turns out to be: nothing said while the mode is
    // worked out (another program may be slow to say what it has selected) is lost.
    QFuture<Expected<void, QString>> started = m_transcriber.start();
    if (m_transcriber.isCapturing()) {
        // The capture runs from here, even while the recogniser still loads: this press's key-up takes its text.
        m_listeningPress = press;
        m_poll.start();
    }
    // Answered from the event loop even when the start failed at once: activate() returns with the press begun.
    started.then(this, [this, press](const Expected<void, QString>& result) {
        if (!result)
            QMetaObject::invokeMethod(
                this, [this, press, reason = result.error()] { failStart(press, reason); }, Qt::QueuedConnection);
    });
    if (m_listeningPress == press)
        detectMode(press, m_outcome);
}

void VoiceCommandManager::detectMode(quint64 press, const std::shared_ptr<Outcome>& outcome)
{
    auto decided = std::make_shared<bool>(false);
    const auto decide = [this, press, outcome, decided](const VoiceCommandMode& mode) {
        if (*decided)
            return;
        *decided = true;
        modeDetected(press, outcome, mode);
    };
    if (m_services.isApplicationActive()) {
        // The page answers once, or the answer is "" after kSelectionAnswerMs: whichever comes first decides.
        auto answer = [decide](const QString& selection) {
            decide(selection.isEmpty() ? VoiceCommandMode::dictation() : VoiceCommandMode::aiContext(selection));
        };
        if (m_services.askEditorSelection(this, answer)) {
            QTimer::singleShot(kSelectionAnswerMs, this, [answer] { answer(QString()); });
            return;
        }
        decide(VoiceCommandMode::voiceNote());
        return;
    }
    m_services.otherSelection()
        .then(this,
            [decide](const std::optional<QString>& selection) {
                decide(selection && !selection->isEmpty() ? VoiceCommandMode::aiContext(*selection)
                                                          : VoiceCommandMode::voiceNote());
            })
        .onCanceled(this, [decide] { decide(VoiceCommandMode::voiceNote()); });
}

void VoiceCommandManager::modeDetected(
    quint64 press, const std::shared_ptr<Outcome>& outcome, const VoiceCommandMode& mode)
{
    outcome->mode = mode;
    if (outcome->released) {
        // The key is up already: the mode only says what becomes of that press's text.
        complete(press, outcome);
        return;
    }
    if (press != m_press || !m_isActive)
        return;
    m_mode = mode;
    emit changed();
    switch (mode.kind) {
    case VoiceCommandMode::Kind::dictation:
        qCInfo(lcVoiceCommand).noquote() << QStringLiteral("Voice command activated \u2014 dictation mode");
        break;
    case VoiceCommandMode::Kind::voiceNote:
        qCInfo(lcVoiceCommand).noquote() << QStringLiteral("Voice command activated \u2014 voice note mode");
        break;
    case VoiceCommandMode::Kind::aiContext:
        qCInfo(lcVoiceCommand).noquote() << QStringLiteral(
            "Voice command activated \u2014 AI context mode (selected %1 chars)")
                                                .arg(Graphemes::count(mode.selection));
        break;
    }
    // In dictation the next poll types what became final before the mode was known.
}

void VoiceCommandManager::complete(quint64 press, const std::shared_ptr<Outcome>& outcome)
{
    if (outcome->handed || !outcome->mode || !outcome->text)
        return;
    outcome->handed = true;
    // A newer press owns the overlay now: only this press's own text is handled.
    if (press == m_press && !m_isActive)
        emit overlayHideRequested();
    m_completion.finish(outcome->mode, *outcome->text, outcome->inserted);
}

void VoiceCommandManager::failStart(quint64 press, const QString& reason)
{
    if (press != m_press) {
        // A newer press owns the overlay; this one's key-up has handed over what it had.
        qCCritical(lcVoiceCommand).noquote()
            << QStringLiteral("Failed to start voice command transcription: %1").arg(reason);
        return;
    }
    if (m_isActive) {
        m_isActive = false;
        m_mode.reset();
        m_poll.stop();
        emit changed();
    }
    const auto tell = [this, press, reason](bool microphoneGranted) {
        if (press != m_press || m_isActive)
            return;
        if (!microphoneGranted) {
            refuseMicrophone();
            return;
        }
        fail(reason);
    };
    if (!m_services.refreshMicrophone) {
        tell(true);
        return;
    }
    // A capture that cannot start is most often a microphone that has gone since the status was last read.
    m_microphoneProbe.then(this, tell);
}

void VoiceCommandManager::fail(const QString& reason)
{
    qCCritical(lcVoiceCommand).noquote()
        << QStringLiteral("Failed to start voice command transcription: %1").arg(reason);
    m_isActive = false;
    m_mode.reset();
    m_poll.stop();
    emit changed();
    emit failed(reason);
}

void VoiceCommandManager::poll()
{
    m_transcript = m_transcriber.transcript();
    m_audioLevel = m_transcriber.audioLevel();
    emit changed();
    if (!m_mode || m_mode->kind != VoiceCommandMode::Kind::dictation)
        return;
    const QString finalized = m_transcriber.finalizedText();
    const int count = Graphemes::count(finalized);
    if (m_lastInsertedLength >= count)
        return;
    const QString tail = VoiceCommandCompletion::dictationRest(finalized, m_lastInsertedLength);
    m_services.insertText(tail);
    // Advanced also when no editor took it: that text is not offered again.
    m_lastInsertedLength = count;
}

void VoiceCommandManager::deactivate()
{
    m_awaitingMicrophone = false;
    if (!m_isActive)
        return;
    m_isActive = false;
    m_poll.stop();
    m_mode.reset();
    emit changed();
    const quint64 press = m_press;
    const std::shared_ptr<Outcome> outcome = std::move(m_outcome);
    outcome->released = true;
    outcome->inserted = m_lastInsertedLength;
    if (m_listeningPress != press) {
        // The transcriber never listened for this press: whatever it holds is an earlier press's text.
        qCInfo(lcVoiceCommand).noquote() << QStringLiteral(
            "Voice command deactivated \u2014 released before listening began, nothing recognised");
        emit overlayHideRequested();
        outcome->handed = true;
        m_completion.finish(outcome->mode, QString(), outcome->inserted);
        return;
    }
    m_transcriber.stop().then(this, [this, press, outcome](const QString& text) {
        outcome->text = text;
        complete(press, outcome);
    });
}
