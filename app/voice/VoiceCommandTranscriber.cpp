#include "voice/VoiceCommandTranscriber.h"

#include <cmath>

#include <QLocale>
#include <QPromise>
#include <QtConcurrent>

#include "audio/AudioBufferStream.h"
#include "base/Logging.h"

namespace
{

Q_LOGGING_CATEGORY(lcVoiceCommandASR, "orvane.VoiceCommandASR")

constexpr double kRate = 16000;

} // namespace

VoiceCommandTranscriber::VoiceCommandTranscriber(
    const SpeechRecognizer& recognizer, StreamerFactory makeStreamer, std::optional<QString> locale, QObject* parent)
    : QObject(parent)
    , m_recognizer(recognizer)
    , m_makeStreamer(std::move(makeStreamer))
    , m_locale(std::move(locale))
{
    m_stopBound.setSingleShot(true);
    m_stopBound.setInterval(kStopWaitMs);
    connect(&m_stopBound, &QTimer::timeout, this, [this] {
        qCInfo(lcVoiceCommandASR) << "The recogniser did not finish in time; the transcript so far is used.";
        finishStop();
    });
}

VoiceCommandTranscriber::~VoiceCommandTranscriber()
{
    tearDown();
    if (m_stopping) {
        m_stopping->addResult(m_transcript);
        m_stopping->finish();
    }
    // A model still loading reads the recogniser, which may go right after this object: the load ends first
    // (its continuation, bound to this object, does not run).
    m_loading.waitForFinished();
}

float VoiceCommandTranscriber::levelOf(std::span<const float> samples)
{
    if (samples.empty())
        return 0;
    double squares = 0;
    for (const float sample : samples)
        squares += double(sample) * sample;
    return float(std::min(1.0, std::sqrt(squares / double(samples.size())) * 8));
}

void VoiceCommandTranscriber::fold(QString& finalized, QString& transcript, const QString& text, bool isFinal)
{
    const QString piece = text.trimmed();
    if (isFinal) {
        if (!piece.isEmpty()) {
            if (!finalized.isEmpty())
                finalized += u' ';
            finalized += piece;
        }
        transcript = finalized;
        return;
    }
    if (piece.isEmpty())
        transcript = finalized;
    else
        transcript = finalized.isEmpty() ? piece : finalized + u' ' + piece;
}

std::optional<QString> VoiceCommandTranscriber::matchedLocale() const
{
    if (m_locale)
        return m_locale;
    return m_recognizer.supportedLocale(QLocale::system().name());
}

QFuture<Expected<void, TranscriptionError>> VoiceCommandTranscriber::prepare()
{
    using Result = Expected<void, TranscriptionError>;
    if (m_prepared)
        return QtFuture::makeReadyFuture(Result());
    if (m_preparing)
        return *m_preparing;
    qCInfo(lcVoiceCommandASR) << "Preparing VoiceCommandTranscriber";
    const std::optional<QString> locale = matchedLocale();
    if (!locale)
        return QtFuture::makeReadyFuture(Result(makeUnexpected(TranscriptionError::unsupportedLocale())));
    if (!m_recognizer.assetsInstalled(*locale))
        return QtFuture::makeReadyFuture(Result(makeUnexpected(TranscriptionError::assetsNotInstalled())));
    using Loaded = Expected<std::unique_ptr<SpeechRecognitionSession>, TranscriptionError>;
    auto loaded = std::make_shared<std::optional<Loaded>>();
    const SpeechRecognizer* recognizer = &m_recognizer;
    const QString chosen = *locale;
    m_loading
        = QtConcurrent::run([recognizer, chosen, loaded] { loaded->emplace(recognizer->prepareSession(chosen)); });
    QFuture<Result> preparing = m_loading.then(this, [this, loaded]() -> Result {
        m_preparing.reset();
        Loaded& session = **loaded;
        if (!session) {
            qCWarning(lcVoiceCommandASR).noquote() << "Failed to prepare:" << session.error().description();
            return makeUnexpected(session.error());
        }
        if (session.value()->sampleRate() != int(kRate))
            return makeUnexpected(TranscriptionError::noCompatibleFormat());
        m_prepared = std::move(session.value());
        qCInfo(lcVoiceCommandASR) << "VoiceCommandTranscriber ready (format: 16000 Hz, 1 channel, 32-bit float)";
        return {};
    });
    // A load that was done already ran its continuation inside then(): it is no longer pending.
    if (!preparing.isFinished())
        m_preparing = preparing;
    return preparing;
}

QFuture<Expected<void, QString>> VoiceCommandTranscriber::start()
{
    using Result = Expected<void, QString>;
    if (isListening() || m_stopping)
        return QtFuture::makeReadyFuture(Result(makeUnexpected(QStringLiteral("A capture is already running."))));
    m_transcript.clear();
    m_finalized.clear();
    emit transcriptChanged(m_transcript);
    if (m_prepared)
        return QtFuture::makeReadyFuture(startPrepared());
    return prepare().then(this, [this](const Expected<void, TranscriptionError>& prepared) -> Result {
        if (!prepared)
            return makeUnexpected(prepared.error().description());
        if (isListening() || m_stopping)
            return makeUnexpected(QStringLiteral("A capture is already running."));
        return startPrepared();
    });
}

Expected<void, QString> VoiceCommandTranscriber::startPrepared()
{
    if (!m_prepared)
        return makeUnexpected(TranscriptionError::notPrepared().description());
    const quint64 press = ++m_press;
    m_converter = MeetingAudioConverter();
    m_fedSeconds = 0;
    m_heardFirstBuffer = false;
    m_levelSquares = 0;
    m_levelFrames = 0;
    m_feed = std::make_shared<SpeechFeed>();
    m_session = std::move(m_prepared);
    QPointer<VoiceCommandTranscriber> self(this);
    auto onResult = [self, press](const SpeechResult& result) {
        QMetaObject::invokeMethod(self, [self, press, result] {
            if (self)
                self->applyResult(press, result);
        });
    };
    auto onEnd = [self, press](const std::optional<QString>& failure) {
        if (failure)
            qCInfo(lcVoiceCommandASR).noquote() << "Analyze sequence ended:" << *failure;
        QMetaObject::invokeMethod(self, [self, press] {
            if (self)
                self->onEnded(press);
        });
    };
    if (auto started = m_session->start(m_feed, onResult, onEnd); !started) {
        const QString reason = started.error().description();
        tearDown();
        prepare();
        return makeUnexpected(reason);
    }
    m_streamer = m_makeStreamer();
    auto stream = m_streamer->start(kRate);
    if (!stream) {
        const QString reason = stream.error().description();
        // Nothing of a failed start stays: the next press gets a fresh capture, feed and session.
        tearDown();
        prepare();
        return makeUnexpected(reason);
    }
    m_stream = *stream;
    connect(m_stream, &AudioBufferStream::bufferReceived, this, &VoiceCommandTranscriber::onBuffer);
    qCInfo(lcVoiceCommandASR) << "Voice command transcription started";
    return {};
}

void VoiceCommandTranscriber::onBuffer(const AudioBuffer& buffer)
{
    if (!m_feed)
        return;
    if (!m_heardFirstBuffer) {
        m_heardFirstBuffer = true;
        emit captureStarted();
    }
    const QList<float> channel = MeetingAudioConverter::toFloatArray(buffer);
    for (const float sample : channel) {
        m_levelSquares += double(sample) * sample;
        if (++m_levelFrames == kLevelFrames) {
            setLevel(float(std::min(1.0, std::sqrt(m_levelSquares / kLevelFrames) * 8)));
            m_levelSquares = 0;
            m_levelFrames = 0;
        }
    }
    feedConverted(m_converter.convertTo16kMono(buffer));
}

void VoiceCommandTranscriber::feedConverted(const std::optional<AudioBuffer>& converted)
{
    if (!converted || !m_feed)
        return;
    const QList<float>& samples = converted->floatSamples();
    if (samples.isEmpty())
        return;
    m_feed->pushOwned(recognizerPcm(samples), m_fedSeconds);
    m_fedSeconds += double(samples.size()) / kRate;
}

void VoiceCommandTranscriber::applyResult(quint64 press, const SpeechResult& result)
{
    if (press != m_press || !m_session)
        return;
    fold(m_finalized, m_transcript, result.text, result.isFinal);
    emit transcriptChanged(m_transcript);
}

QFuture<QString> VoiceCommandTranscriber::stop()
{
    if (m_stopping)
        return m_stopping->future();
    if (!isListening())
        return QtFuture::makeReadyFuture(m_transcript);
    m_stopping = std::make_shared<QPromise<QString>>();
    m_stopping->start();
    QFuture<QString> result = m_stopping->future();
    if (m_streamer) {
        if (m_stream)
            disconnect(m_stream, nullptr, this, nullptr);
        m_streamer->stop();
    }
    feedConverted(m_converter.flush());
    m_feed->close();
    setLevel(0);
    m_stopBound.start();
    return result;
}

void VoiceCommandTranscriber::onEnded(quint64 press)
{
    if (press == m_press && m_stopping)
        finishStop();
}

void VoiceCommandTranscriber::finishStop()
{
    m_stopBound.stop();
    tearDown();
    qCInfo(lcVoiceCommandASR).noquote()
        << QStringLiteral("Voice command stopped. Transcript length: %1").arg(m_transcript.size());
    const std::shared_ptr<QPromise<QString>> stopping = std::move(m_stopping);
    m_stopping.reset();
    // The next press's session loads now, off the GUI thread.
    prepare();
    if (stopping) {
        stopping->addResult(m_transcript);
        stopping->finish();
    }
}

void VoiceCommandTranscriber::tearDown()
{
    if (m_stream)
        disconnect(m_stream, nullptr, this, nullptr);
    m_stream.clear();
    if (m_streamer) {
        m_streamer->stop();
        m_streamer.reset();
    }
    if (m_feed)
        m_feed->close();
    m_feed.reset();
    m_session.reset();
    ++m_press;
    setLevel(0);
}

void VoiceCommandTranscriber::setLevel(float level)
{
    m_level = level;
    emit audioLevelChanged(level);
}
