/*
 * Runs an audio input streamer on a thread of its own, so that slow device calls do not hold up
 * the GUI. Requests go out through post() as queued jobs, run one at a time in the order they were
 * made; results, samples and device changes come back through answer() on this object's thread.
 * The streamer is touched only by those jobs until the thread has ended. A generation number,
 * raised by each start() and stop(), marks which capture is current, and replies or samples
 * carrying an older number are dropped on arrival.
 */
#include "voiceid/detail/EnrollmentMicrophone.h"

#include <algorithm>

#include "SampleRate.h"
#include "audio/AudioInputStreamer.h"

namespace voiceid::detail
{

namespace
{

// A copy of channel 0 of a float buffer; none when it holds no float data.
QList<float> firstChannel(const AudioBuffer& buffer)
{
    const QList<float>& interleaved = buffer.floatSamples();
    // At least 1, since a format reporting 0 channels would otherwise divide by zero below.
    const int channels = std::max(1, buffer.format().channels);
    // The smaller count wins, so the loop never reads past the data: 10 samples in 2 channels with
    // a frame length of 8 give 5 frames, read at indices 0, 2, 4, 6 and 8.
    const qsizetype frames = std::min<qsizetype>(buffer.frameLength(), interleaved.size() / channels);
    QList<float> samples(frames);
    for (qsizetype i = 0; i < frames; ++i)
        samples[i] = interleaved[i * channels];
    return samples;
}

} // namespace

void EnrollmentMicrophone::ThreadStopper::operator()(QThread* thread) const
{
    // Deleting a QThread that still runs aborts the program, hence quit and wait first.
    thread->quit();
    thread->wait(); // the microphone's thread never waits on the GUI thread, so this ends
    delete thread;
}

EnrollmentMicrophone::EnrollmentMicrophone(StreamerFactory makeStreamer, QObject* parent)
    : QObject(parent)
    , m_thread(new QThread)
{
    m_thread->setObjectName(QStringLiteral("app.orvane.Orvane.voice-enrollment"));
    m_context = new QObject;
    m_context->moveToThread(m_thread.get());
    m_thread->start();
    // Queued first, so every later job finds m_streamer already made, or null when the factory
    // gave none.
    QMetaObject::invokeMethod(
        m_context,
        [this, makeStreamer = std::move(makeStreamer)] {
            m_streamer = makeStreamer().release();
            if (!m_streamer)
                return;
            connect(m_streamer, &AudioInputStreamer::devicesChanged, m_streamer,
                [this, streamer = m_streamer](const QList<AudioDevice>& devices) {
                    // Read here, on the streamer's thread, so the list and the current device
                    // travel together in one answer.
                    const std::optional<AudioDevice> current = streamer->currentDevice();
                    answer([this, devices, current] { emit devicesChanged(devices, current); });
                });
        },
        Qt::QueuedConnection);
}

EnrollmentMicrophone::~EnrollmentMicrophone()
{
    // Queued after every job still waiting, so the streamer goes last, on its own thread.
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            if (m_streamer)
                m_streamer->stop();
            delete m_streamer;
            m_streamer = nullptr;
        },
        Qt::QueuedConnection);
    // Runs ThreadStopper, which returns once the thread has ended; from here m_streamer can be
    // read without a lock.
    m_thread.reset();
    // A quitting thread may leave that job undone; its thread has ended, so the streamer goes here then.
    if (m_streamer) {
        m_streamer->stop();
        delete m_streamer;
        m_streamer = nullptr;
    }
    delete m_context;
}

void EnrollmentMicrophone::post(std::function<void(AudioInputStreamer*)> job)
{
    QMetaObject::invokeMethod(
        m_context, [this, job = std::move(job)] { job(m_streamer); }, Qt::QueuedConnection);
}

void EnrollmentMicrophone::answer(std::function<void()> answer)
{
    // Qt discards calls still queued for a destroyed object, so a late answer never reaches one.
    QMetaObject::invokeMethod(this, std::move(answer), Qt::QueuedConnection);
}

void EnrollmentMicrophone::start(const QString& preferredUID, std::function<void(Expected<Started, Failure>)> done)
{
    // Copied into the job, while m_generation itself is read and changed on this object's side
    // only. If this start takes 5 and stop() then makes it 6, the reply for 5 is dropped and
    // `done` is never called.
    const quint64 generation = ++m_generation;
    post([this, generation, preferredUID, done = std::move(done)](AudioInputStreamer* streamer) {
        const auto reply = [this, generation, done](Expected<Started, Failure> result) {
            answer([this, generation, done, result = std::move(result)] {
                if (generation == m_generation)
                    done(result);
            });
        };
        if (!streamer)
            return reply(makeUnexpected(Failure { Failure::Kind::NoDevice, {} }));
        Started started;
        // A device already selected is kept and `preferredUID` ignored; `selected` then stays
        // empty, which tells the caller that no choice was made here.
        if (!streamer->currentDevice()) {
            std::optional<AudioDevice> device;
            if (!preferredUID.isEmpty())
                device = streamer->deviceByUID(preferredUID);
            // Also reached when the preferred device is not found.
            if (!device)
                device = streamer->defaultInputDevice();
            if (!device)
                return reply(makeUnexpected(Failure { Failure::Kind::NoDevice, {} }));
            if (auto selected = streamer->selectDevice(*device); !selected)
                return reply(makeUnexpected(Failure { Failure::Kind::SelectFailed, selected.error().description() }));
            started.selected = device;
        }
        auto stream = streamer->start(kStreamSampleRate);
        if (!stream)
            return reply(makeUnexpected(Failure { Failure::Kind::StartFailed, stream.error().description() }));
        // Channel 0 of each buffer, copied here, travels to the GUI thread as a queued call: the capture's own
        // buffers never leave this thread. There, the samples of a superseded capture are dropped.
        connect(*stream, &AudioBufferStream::bufferReceived, m_context, [this, generation](const AudioBuffer& buffer) {
            answer([this, generation, samples = firstChannel(buffer)] {
                if (generation == m_generation)
                    emit samplesReceived(samples);
            });
        });
        const auto device = streamer->currentDevice();
        started.deviceName = device ? device->name : QStringLiteral("unknown");
        reply(started);
    });
}

void EnrollmentMicrophone::stop()
{
    // Raised at once, before the queued stop runs, so samples already on their way are dropped
    // too.
    ++m_generation;
    post([](AudioInputStreamer* streamer) {
        if (streamer)
            streamer->stop();
    });
}

void EnrollmentMicrophone::selectDevice(const AudioDevice& device, std::function<void(Expected<void, QString>)> done)
{
    post([this, device, done = std::move(done)](AudioInputStreamer* streamer) {
        Expected<void, QString> result;
        if (!streamer)
            result = makeUnexpected(AudioInputStreamerError {}.description());
        else if (auto selected = streamer->selectDevice(device); !selected)
            result = makeUnexpected(selected.error().description());
        // Not tied to a generation: the result arrives even after a later start() or stop().
        answer([done, result] { done(result); });
    });
}

void EnrollmentMicrophone::listDevices(const QString& uid, std::function<void(DeviceFacts)> done)
{
    post([this, uid, done = std::move(done)](AudioInputStreamer* streamer) {
        // Stays empty when there is no streamer, and `done` is still called.
        DeviceFacts facts;
        if (streamer) {
            facts.devices = streamer->listInputDevices();
            facts.current = streamer->currentDevice();
            facts.defaultDevice = streamer->defaultInputDevice();
            if (!uid.isEmpty())
                facts.byUID = streamer->deviceByUID(uid);
        }
        answer([done, facts] { done(facts); });
    });
}

} // namespace voiceid::detail
