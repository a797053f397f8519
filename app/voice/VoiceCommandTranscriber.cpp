/*
 * Turns microphone buffers into text, one press at a time capturing while stopped ones finish.
 * Buffers go through onBuffer() and the converter into the press's feed; its session reads the
 * feed and answers through callbacks that bring a press id back to the GUI thread, where
 * applyResult() folds the text. A single prepared session is kept in m_prepared; attach() moves it
 * into a press, so each press uses one up and another must be loaded. A press moves from m_current
 * to m_finishing on stop(), and finish() removes it, asks for the next load and answers its
 * future.
 */
#include "voice/VoiceCommandTranscriber.h"

#include <algorithm>
#include <cmath>

#include <QLocale>
#include <QPromise>
#include <QtConcurrent>

#include "audio/AudioBufferStream.h"
#include "base/BackgroundPool.h"
#include "base/Logging.h"

namespace
{

Q_LOGGING_CATEGORY(lcVoiceCommandASR, "orvane.VoiceCommandASR")

constexpr double kRate = 16000;

} // namespace

// Loads nothing yet: prepare() or start() does. The recogniser is kept by reference and must
// outlive this object.
VoiceCommandTranscriber::VoiceCommandTranscriber(
    const SpeechRecognizer& recognizer, StreamerFactory makeStreamer, std::optional<QString> locale, QObject* parent)
    : QObject(parent)
    , m_recognizer(recognizer)
    , m_makeStreamer(std::move(makeStreamer))
    , m_locale(std::move(locale))
{ }

VoiceCommandTranscriber::~VoiceCommandTranscriber()
{
    // The capture ends first, so no buffer arrives for a press that is being taken apart.
    stopCapture();
    // Every press still waiting is answered with what it has; its session stops with it.
    const QString closed = QStringLiteral("The voice command transcriber was closed.");
    if (m_current) {
        m_current->feed->close();
        m_current->session.reset();
        // Set only while a start still waits for its session; attachWaiting() clears it once
        // answered, so the promise is not finished twice.
        if (m_current->started) {
            m_current->started->addResult(Expected<void, QString>(makeUnexpected(closed)));
            m_current->started->finish();
        }
        m_current.reset();
    }
    for (const std::unique_ptr<Press>& press : m_finishing) {
        press->feed->close();
        press->session.reset();
        if (press->started) {
            press->started->addResult(Expected<void, QString>(makeUnexpected(closed)));
            press->started->finish();
        }
        // stop() creates this promise before the press enters m_finishing, so it needs no check
        // here.
        press->stopping->addResult(press->transcript);
        press->stopping->finish();
    }
    m_finishing.clear();
    // A model still loading reads the recogniser, which may go right after this object: the load ends first. Its
    // answer, posted to this object before the load's end, is dropped with this object's queue.
    m_loading.waitForFinished();
}

float VoiceCommandTranscriber::levelOf(std::span<const float> samples)
{
    if (samples.empty())
        return 0;
    double squares = 0;
    for (const float sample : samples)
        squares += double(sample) * sample;
    // A steady amplitude of 0.05 has an RMS of 0.05 and gives 0.4; from an RMS of 0.125 upwards
    // the level stays at 1.
    return float(std::min(1.0, std::sqrt(squares / double(samples.size())) * 8));
}

// A provisional piece replaces the previous one, a final piece is kept. With "open the" finalized,
// a provisional "note" makes the transcript "open the note" and leaves the final text alone; a
// final "notes" then makes both "open the notes". An empty final piece still drops the provisional
// tail.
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
    // A locale given to the constructor is used as it is; the system's is first matched against
    // what the recogniser supports, which may give none.
    if (m_locale)
        return m_locale;
    return m_recognizer.supportedLocale(QLocale::system().name());
}

std::optional<TranscriptionError> VoiceCommandTranscriber::unusableModel() const
{
    const std::optional<QString> locale = matchedLocale();
    if (!locale)
        return TranscriptionError::unsupportedLocale();
    if (!m_recognizer.assetsInstalled(*locale))
        return TranscriptionError::assetsNotInstalled();
    return std::nullopt;
}

QFuture<Expected<void, TranscriptionError>> VoiceCommandTranscriber::prepare()
{
    using Result = Expected<void, TranscriptionError>;
    if (m_prepared)
        return QtFuture::makeReadyFuture(Result());
    // Callers during a load share its future. takeLoaded() clears it, so a call after a failed
    // load tries again.
    if (m_preparing)
        return *m_preparing;
    qCInfo(lcVoiceCommandASR) << "Preparing VoiceCommandTranscriber";
    if (const std::optional<TranscriptionError> unusable = unusableModel())
        return QtFuture::makeReadyFuture(Result(makeUnexpected(*unusable)));
    // unusableModel() has just found a locale, so the value is there to dereference.
    const std::optional<QString> locale = matchedLocale();
    // The worker gets its own copies of what it reads; it uses this object just as the target of
    // the posted call.
    const SpeechRecognizer* recognizer = &m_recognizer;
    const QString chosen = *locale;
    auto preparing = std::make_shared<QPromise<Result>>();
    preparing->start();
    m_preparing = preparing->future();
    // A model load blocks on the disk for seconds: never on Qt's global pool (base/BackgroundPool.h).
    // The job posts its session to this object itself, before it ends: the destructor waits for the job, so the
    // post finds this object alive, and an answer this object did not live to take is dropped with its queue (its
    // promise, destroyed unfinished, cancels the future). A continuation bound to this object would post only
    // after the job ended, from the worker, to an object the destructor may have freed in between.
    m_loading = QtConcurrent::run(&backgroundPool(), [this, recognizer, chosen, preparing]() mutable {
        // The loaded session is move-only; behind a shared pointer it can be captured by a lambda
        // that stays copyable, and moved out when the call runs.
        auto session = std::make_shared<LoadedSession>(recognizer->prepareSession(chosen));
        QMetaObject::invokeMethod(
            this,
            [this, session, preparing = std::move(preparing)] {
                // Success does not promise that a session is still free: takeLoaded() may already
                // have handed it to a waiting press.
                preparing->addResult(takeLoaded(std::move(*session)));
                preparing->finish();
            },
            Qt::QueuedConnection);
    });
    return *m_preparing;
}

Expected<void, TranscriptionError> VoiceCommandTranscriber::takeLoaded(LoadedSession session)
{
    // Cleared before anything below can ask for another load, since prepare() would otherwise
    // return this finished load's future instead of starting one.
    m_preparing.reset();
    std::optional<TranscriptionError> failure;
    // The feed carries 16 kHz samples, so a session that expects another rate counts as a failed
    // load.
    if (!session)
        failure = session.error();
    else if (session.value()->sampleRate() != int(kRate))
        failure = TranscriptionError::noCompatibleFormat();
    if (failure) {
        qCWarning(lcVoiceCommandASR).noquote() << "Failed to prepare:" << failure->description();
        // A press that captured while it waited for this session cannot be decoded.
        if (m_current && !m_current->session)
            abandonCurrent(failure->description());
        for (const std::unique_ptr<Press>& press : m_finishing) {
            // Queued, because finish() erases from m_finishing, which this loop is walking.
            if (!press->session)
                QMetaObject::invokeMethod(
                    this, [this, id = press->id] { finish(id); }, Qt::QueuedConnection);
        }
        return makeUnexpected(*failure);
    }
    m_prepared = std::move(session.value());
    qCInfo(lcVoiceCommandASR) << "VoiceCommandTranscriber ready (format: 16000 Hz, 1 channel, 32-bit float)";
    attachWaiting();
    return {};
}

QFuture<Expected<void, QString>> VoiceCommandTranscriber::start()
{
    using Result = Expected<void, QString>;
    if (m_current)
        return QtFuture::makeReadyFuture(Result(makeUnexpected(QStringLiteral("A capture is already running."))));
    if (!m_prepared) {
        // The checks that need no model answer at once; a load already under way (or one that waits for a
        // stopped press to finish) is waited for below.
        if (const std::optional<TranscriptionError> unusable = unusableModel())
            return QtFuture::makeReadyFuture(Result(makeUnexpected(unusable->description())));
        prepareWhenFree();
    }
    // The previous press's text goes before the capture is tried, so it is gone even if the
    // microphone fails to start.
    m_transcript.clear();
    m_finalized.clear();
    emit transcriptChanged(m_transcript);
    if (auto captured = startCapture(); !captured)
        return QtFuture::makeReadyFuture(Result(makeUnexpected(captured.error())));
    if (!m_prepared) {
        // The capture runs into the feed meanwhile; the session takes over what queued there.
        m_current->started = std::make_shared<QPromise<Result>>();
        m_current->started->start();
        qCInfo(lcVoiceCommandASR) << "Voice command capture started; the recogniser is still loading";
        // Answered by whichever comes first: attachWaiting() with a session, or abandonCurrent(),
        // finish() or the destructor with a reason.
        return m_current->started->future();
    }
    // A failed attach() has dropped the session, but the capture is still running and must be torn
    // down here.
    if (auto attached = attach(*m_current); !attached) {
        const QString reason = attached.error();
        abandonCurrent(reason);
        return QtFuture::makeReadyFuture(Result(makeUnexpected(reason)));
    }
    qCInfo(lcVoiceCommandASR) << "Voice command transcription started";
    return QtFuture::makeReadyFuture(Result());
}

Expected<void, QString> VoiceCommandTranscriber::startCapture()
{
    auto press = std::make_unique<Press>();
    // Taking a new id also cuts older presses off from the public transcript: their results still
    // reach their own text, but applyResult() no longer publishes it.
    press->id = ++m_press;
    press->feed = std::make_shared<SpeechFeed>();
    // A fresh converter and a zero clock keep the last press's remainder out of this one and count
    // its times from its own start.
    m_converter = MeetingAudioConverter();
    m_fedSeconds = 0;
    m_heardFirstBuffer = false;
    m_levelSquares = 0;
    m_levelFrames = 0;
    m_streamer = m_makeStreamer();
    auto stream = m_streamer->start(kRate);
    if (!stream) {
        // Nothing of a failed start stays: the next press gets a fresh capture and feed.
        m_streamer->stop();
        m_streamer.reset();
        setLevel(0);
        return makeUnexpected(stream.error().description());
    }
    // Becomes the current press only once the capture runs, so isCapturing() stays false after a
    // failure.
    m_current = std::move(press);
    m_stream = *stream;
    connect(m_stream, &AudioBufferStream::bufferReceived, this, &VoiceCommandTranscriber::onBuffer);
    return {};
}

Expected<void, QString> VoiceCommandTranscriber::attach(Press& press)
{
    if (!m_prepared)
        return makeUnexpected(TranscriptionError::notPrepared().description());
    // Leaves m_prepared empty, so the next press has to wait for a load of its own.
    press.session = std::move(m_prepared);
    QPointer<VoiceCommandTranscriber> self(this);
    // The callbacks carry the id instead of a pointer: the press may be gone when a queued call
    // runs, and the lookup then finds nothing.
    const quint64 id = press.id;
    auto onResult = [self, id](const SpeechResult& result) {
        QMetaObject::invokeMethod(self, [self, id, result] {
            if (self)
                self->applyResult(id, result);
        });
    };
    auto onEnd = [self, id](const std::optional<QString>& failure) {
        if (failure)
            qCInfo(lcVoiceCommandASR).noquote() << "Analyze sequence ended:" << *failure;
        // An end with a failure is treated like a normal one; the press is answered with the text
        // it has so far.
        QMetaObject::invokeMethod(self, [self, id] {
            if (self)
                self->onEnded(id);
        });
    };
    // On failure the press is left without a session and the caller decides what becomes of it; a
    // replacement is requested here.
    if (auto started = press.session->start(press.feed, onResult, onEnd); !started) {
        press.session.reset();
        prepareWhenFree();
        return makeUnexpected(started.error().description());
    }
    return {};
}

// Example: press 1 was stopped while waiting and press 2 is capturing. The loaded session goes to
// press 1, press 2 keeps queueing samples in its feed, and finish() of press 1 starts the load
// that serves press 2.
void VoiceCommandTranscriber::attachWaiting()
{
    // The oldest press first: a stopped press waiting for its session was started before the capturing one.
    Press* waiting = nullptr;
    for (const std::unique_ptr<Press>& press : m_finishing) {
        if (!press->session) {
            waiting = press.get();
            break;
        }
    }
    if (!waiting && m_current && !m_current->session)
        waiting = m_current.get();
    if (!waiting)
        return;
    const quint64 id = waiting->id;
    const auto attached = attach(*waiting);
    if (m_current && m_current->id == id) {
        if (!attached) {
            abandonCurrent(attached.error());
            return;
        }
        qCInfo(lcVoiceCommandASR) << "Voice command transcription started";
        if (m_current->started) {
            m_current->started->addResult(Expected<void, QString>());
            m_current->started->finish();
            m_current->started.reset();
        }
        return;
    }
    if (!attached) {
        // Queued, so the press is erased and its futures are answered only after this call has
        // returned.
        QMetaObject::invokeMethod(
            this, [this, id] { finish(id); }, Qt::QueuedConnection);
        return;
    }
    // The start succeeds although the press has been stopped: its queued samples are decoded now,
    // and the stop's future will give the text.
    if (waiting->started) {
        waiting->started->addResult(Expected<void, QString>());
        waiting->started->finish();
        waiting->started.reset();
    }
    // That press is stopped: the next one needs a session of its own, once that press has decoded.
    prepareWhenFree();
}

void VoiceCommandTranscriber::onBuffer(const AudioBuffer& buffer)
{
    if (!m_current)
        return;
    if (!m_heardFirstBuffer) {
        m_heardFirstBuffer = true;
        emit captureStarted();
    }
    // The level is taken before conversion, so its window is 4096 samples at the microphone's
    // rate, about 85 ms at 48 kHz. A window may span buffers: 10000 samples from an empty window
    // set the level twice and carry 1808 over.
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
    if (!converted || !m_current)
        return;
    const QList<float>& samples = converted->floatSamples();
    if (samples.isEmpty())
        return;
    // Each chunk is stamped with the time at which it begins, so the clock advances after the
    // push. Chunks of 1600 samples are stamped 0, 0.1 and 0.2 s.
    m_current->feed->pushOwned(recognizerPcm(samples), m_fedSeconds);
    m_fedSeconds += double(samples.size()) / kRate;
}

// Looks among the capturing and the stopped presses; null once the press has finished or been
// abandoned.
VoiceCommandTranscriber::Press* VoiceCommandTranscriber::pressWith(quint64 id)
{
    if (m_current && m_current->id == id)
        return m_current.get();
    for (const std::unique_ptr<Press>& press : m_finishing) {
        if (press->id == id)
            return press.get();
    }
    return nullptr;
}

void VoiceCommandTranscriber::applyResult(quint64 id, const SpeechResult& result)
{
    Press* press = pressWith(id);
    if (!press || !press->session)
        return;
    fold(press->finalized, press->transcript, result.text, result.isFinal);
    // A stopped press keeps publishing while it decodes, until a new start takes the next id.
    if (id != m_press)
        return;
    m_transcript = press->transcript;
    m_finalized = press->finalized;
    emit transcriptChanged(m_transcript);
}

QFuture<QString> VoiceCommandTranscriber::stop()
{
    if (!m_current)
        return QtFuture::makeReadyFuture(QString());
    // The order matters: with no more buffers coming, the converter's remainder is flushed while
    // m_current is still set, since feedConverted() needs it, and only then is the feed closed.
    // Closing earlier would cut off the last samples.
    stopCapture();
    feedConverted(m_converter.flush());
    std::unique_ptr<Press> press = std::move(m_current);
    press->feed->close();
    setLevel(0);
    press->stopping = std::make_shared<QPromise<QString>>();
    press->stopping->start();
    QFuture<QString> result = press->stopping->future();
    press->bound = std::make_unique<QTimer>();
    press->bound->setSingleShot(true);
    // Counts from the stop, so it also covers the time a press still waits for its session to
    // load.
    press->bound->setInterval(kStopWaitMs);
    connect(press->bound.get(), &QTimer::timeout, this, [this, id = press->id] {
        qCInfo(lcVoiceCommandASR) << "The recogniser did not finish in time; the transcript so far is used.";
        finish(id);
    });
    press->bound->start();
    // Listed before the next load is requested, so that prepareWhenFree() sees this press decoding
    // and holds back.
    m_finishing.push_back(std::move(press));
    // The next press's session loads once this one has finished, off the GUI thread.
    prepareWhenFree();
    return result;
}

void VoiceCommandTranscriber::prepareWhenFree()
{
    for (const std::unique_ptr<Press>& press : m_finishing) {
        // A stopped press without a session does not hold the load back, since it is waiting for
        // that very load.
        if (press->session)
            return; // finish() asks again
    }
    prepare();
}

void VoiceCommandTranscriber::onEnded(quint64 id)
{
    // An end that arrives after the time bound has finished the press matches nothing here and is
    // ignored.
    for (const std::unique_ptr<Press>& press : m_finishing) {
        if (press->id == id) {
            finish(id);
            return;
        }
    }
}

// Reached from the decoder's end, the time bound or a failed load or attach. The first call takes
// the press out of the list, and later ones for the same id return at once.
void VoiceCommandTranscriber::finish(quint64 id)
{
    const auto found = std::find_if(
        m_finishing.begin(), m_finishing.end(), [id](const std::unique_ptr<Press>& press) { return press->id == id; });
    if (found == m_finishing.end())
        return;
    std::unique_ptr<Press> press = std::move(*found);
    m_finishing.erase(found);
    // This may run inside the bound's own timeout.
    press->bound.release()->deleteLater();
    // The session goes before the next load is requested, so the two do not compete for the
    // language model.
    press->session.reset();
    qCInfo(lcVoiceCommandASR).noquote()
        << QStringLiteral("Voice command stopped. Transcript length: %1").arg(press->transcript.size());
    prepareWhenFree();
    if (press->started) {
        // Stopped before a session could decode it, and none came.
        press->started->addResult(
            Expected<void, QString>(makeUnexpected(TranscriptionError::notPrepared().description())));
        press->started->finish();
    }
    press->stopping->addResult(press->transcript);
    press->stopping->finish();
}

void VoiceCommandTranscriber::abandonCurrent(const QString& reason)
{
    stopCapture();
    // m_current is empty before the promise is answered, so a start() made in response is not
    // refused as already running.
    std::unique_ptr<Press> press = std::move(m_current);
    if (!press)
        return;
    press->feed->close();
    press->session.reset();
    setLevel(0);
    if (press->started) {
        press->started->addResult(Expected<void, QString>(makeUnexpected(reason)));
        press->started->finish();
    }
}

void VoiceCommandTranscriber::stopCapture()
{
    // Disconnected before the streamer stops, so buffers no longer reach onBuffer(). With no
    // capture running the whole call does nothing, which lets the destructor make it
    // unconditionally.
    if (m_stream)
        disconnect(m_stream, nullptr, this, nullptr);
    m_stream.clear();
    if (m_streamer) {
        m_streamer->stop();
        m_streamer.reset();
    }
}

void VoiceCommandTranscriber::setLevel(float level)
{
    m_level = level;
    emit audioLevelChanged(level);
}
