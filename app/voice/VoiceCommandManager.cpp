#include "voice/VoiceCommandManager.h"

#include <memory>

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
    if (m_isActive)
        return;
    if (!m_services.microphoneGranted()) {
        qCCritical(lcVoiceCommand) << "Voice command skipped: microphone not authorized";
        emit failed(QStringLiteral("Microphone access is not allowed."));
        return;
    }
    const quint64 press = ++m_press;
    m_isActive = true;
    m_mode.reset();
    m_transcript.clear();
    m_audioLevel = 0;
    m_lastInsertedLength = 0;
    emit changed();
    emit overlayShowRequested();
    QMetaObject::invokeMethod(
        this, [this, press] { detectMode(press); }, Qt::QueuedConnection);
}

void VoiceCommandManager::detectMode(quint64 press)
{
    if (press != m_press || !m_isActive)
        return;
    if (m_services.isApplicationActive()) {
        // The page answers once, or the answer is "" after kSelectionAnswerMs: whichever comes first decides.
        auto decided = std::make_shared<bool>(false);
        auto answer = [this, press, decided](const QString& selection) {
            if (*decided)
                return;
            *decided = true;
            modeDetected(
                press, selection.isEmpty() ? VoiceCommandMode::dictation() : VoiceCommandMode::aiContext(selection));
        };
        if (m_services.askEditorSelection(this, answer)) {
            QTimer::singleShot(kSelectionAnswerMs, this, [answer] { answer(QString()); });
            return;
        }
        modeDetected(press, VoiceCommandMode::voiceNote());
        return;
    }
    const std::optional<QString> selection = m_services.otherSelection();
    modeDetected(press,
        selection && !selection->isEmpty() ? VoiceCommandMode::aiContext(*selection) : VoiceCommandMode::voiceNote());
}

void VoiceCommandManager::modeDetected(quint64 press, const VoiceCommandMode& mode)
{
    // A detection that ends after its press publishes and starts nothing.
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
                                                .arg(VoiceCommandCompletion::graphemeCount(mode.selection));
        break;
    }
    m_transcriber.start().then(this, [this, press](const Expected<void, QString>& started) {
        if (press != m_press || !m_isActive) {
            // The key came up while the capture was starting: that capture belongs to no press.
            if (started)
                m_transcriber.stop();
            return;
        }
        if (!started) {
            fail(started.error());
            return;
        }
        m_listeningPress = press;
        m_poll.start();
    });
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
    const int count = VoiceCommandCompletion::graphemeCount(finalized);
    if (m_lastInsertedLength >= count)
        return;
    const QString tail = VoiceCommandCompletion::dictationRest(finalized, m_lastInsertedLength);
    m_services.insertText(tail);
    // Advanced also when no editor took it: that text is not offered again.
    m_lastInsertedLength = count;
}

void VoiceCommandManager::deactivate()
{
    if (!m_isActive)
        return;
    m_isActive = false;
    m_poll.stop();
    const std::optional<VoiceCommandMode> mode = m_mode;
    m_mode.reset();
    emit changed();
    const quint64 press = m_press;
    const int inserted = m_lastInsertedLength;
    if (m_listeningPress != press) {
        // The transcriber never listened for this press: whatever it holds is an earlier press's text.
        qCInfo(lcVoiceCommand).noquote() << QStringLiteral(
            "Voice command deactivated \u2014 released before listening began, nothing recognised");
        emit overlayHideRequested();
        m_completion.finish(mode, QString(), inserted);
        return;
    }
    m_transcriber.stop().then(this, [this, press, mode, inserted](const QString& text) {
        // A newer press owns the overlay now: only this press's own text is handled.
        if (press == m_press && !m_isActive)
            emit overlayHideRequested();
        m_completion.finish(mode, text, inserted);
    });
}
