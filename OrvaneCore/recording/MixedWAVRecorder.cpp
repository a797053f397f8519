/*
 * Records audio to a WAV file, either straight through or as the sum of microphone and meeting
 * samples. start() opens the file and clears the mixing state. In a mix, each input queues its
 * samples, and every delivery first writes what both inputs can supply together, then lets an
 * input that has run ahead go out alone once it has waited long enough. Every path ends in
 * writeToFile(), which refuses further audio after a failed write until the next start(). stop()
 * writes what is still held, closes the file and returns its path.
 */
#include "recording/MixedWAVRecorder.h"

#include <algorithm>
#include <cmath>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "SampleRate.h"
#include "base/Logging.h"

MixedWAVRecorder::MixedWAVRecorder(QString filenamePrefix, bool isMixer, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_filenamePrefix(std::move(filenamePrefix))
    , m_isMixer(isMixer)
{ }

MixedWAVRecorder::~MixedWAVRecorder() = default;

QString MixedWAVRecorder::recordingsDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/Orvane/Recordings";
}

// On failure the members are untouched, because the new file is held in a local until it exists.
Expected<void, FileError> MixedWAVRecorder::start()
{
    const QString folder = recordingsDirectory();
    if (auto made = FileOps::ensureFolder(folder, FileOps::Privacy::Private); !made)
        return makeUnexpected(made.error());

    const QString stem = m_filenamePrefix + u'_' + m_clock.now().toLocalTime().toString(u"yyyy-MM-dd_HH-mm-ss");
    std::optional<WAVFileWriter> file;
    // "<stem>.wav", then "<stem>_2.wav", "<stem>_3.wav"... for recordings started in the same second.
    for (int attempt = 1;; ++attempt) {
        const QString name = FileOps::freeName(folder, stem, QStringLiteral(".wav"), {}, { u'_', 2 });
        auto created = WAVFileWriter::create(folder + u'/' + name);
        if (created) {
            file.emplace(std::move(created).value());
            break;
        }
        // Another recording took that name after it was found free: look again.
        if (created.error().kind != FileError::Kind::Exists || attempt >= 1000)
            return makeUnexpected(created.error());
    }

    if (m_audioFile)
        m_audioFile->close();
    // The path is read before the move on the next line empties `file`.
    m_outputURL = file->path();
    m_audioFile = std::move(file);
    m_totalFramesWritten = 0;
    m_isShutdown = false;
    m_writeFailed = false;
    const qint64 nowMs = monotonicMs();
    m_mic.reset(nowMs);
    m_meeting.reset(nowMs);
    // A fresh converter, so that nothing held from an earlier recording reaches this file.
    m_converter = MeetingAudioConverter();
    qCInfo(lcWAVRecorder, "WAV recording started: %s (mixer: %s)", qUtf8Printable(QFileInfo(*m_outputURL).fileName()),
        m_isMixer ? "true" : "false");
    return {};
}

void MixedWAVRecorder::writeSamples(std::span<const float> samples)
{
    if (m_isShutdown || m_writeFailed || samples.empty() || !m_audioFile)
        return;
    writeToFile(samples);
}

void MixedWAVRecorder::writeMicSamples(std::span<const float> samples)
{
    if (m_isShutdown || m_writeFailed || samples.empty() || !m_audioFile)
        return;
    appendToMix(m_mic, samples);
}

void MixedWAVRecorder::writeMeetingSamples(std::span<const float> samples)
{
    if (m_isShutdown || m_writeFailed || samples.empty() || !m_audioFile)
        return;
    appendToMix(m_meeting, samples);
}

// The delivery time starts at the recording's start, so an input that never delivers counts as
// quiet only after kMaxMixerWait.
void MixedWAVRecorder::MixInput::reset(qint64 nowMs)
{
    samples.clear();
    arrivals.clear();
    skip = 0;
    lastDeliveryMs = nowMs;
}

// Needs `frames` to be no more than the samples held; the arrival lengths add up to that same
// number. A partly used block keeps its arrival time: with blocks of 100 and 50, consuming 120
// leaves one of 30 that is still as old as before.
void MixedWAVRecorder::MixInput::consume(qsizetype frames)
{
    samples.erase(samples.begin(), samples.begin() + frames);
    while (frames > 0) {
        auto& [length, at] = arrivals.front();
        const qsizetype taken = std::min(length, frames);
        length -= taken;
        frames -= taken;
        if (length == 0)
            arrivals.pop_front();
    }
}

// Whole milliseconds, so that waits compare exactly with a manual clock.
qint64 MixedWAVRecorder::monotonicMs() const
{
    return qint64(std::llround(m_clock.monotonicSeconds() * 1000.0));
}

// Samples whose places were already written without this input are dropped first, so the rest
// lines up with the other input again. With a skip of 160, a delivery of 400 keeps its last 240. A
// delivery dropped whole still counts as a sign of life.
void MixedWAVRecorder::appendToMix(MixInput& own, std::span<const float> samples)
{
    const qint64 nowMs = monotonicMs();
    own.lastDeliveryMs = nowMs;
    const qsizetype skipped = std::min<qsizetype>(own.skip, qsizetype(samples.size()));
    own.skip -= skipped;
    if (const qsizetype kept = qsizetype(samples.size()) - skipped; kept > 0) {
        own.samples.insert(own.samples.end(), samples.begin() + skipped, samples.end());
        own.arrivals.emplace_back(kept, nowMs);
    }
    mixPendingSamples(nowMs);
}

void MixedWAVRecorder::mixPendingSamples(qint64 nowMs)
{
    // Inputs are paired by position, not by arrival time: with 480 microphone and 320 meeting
    // samples, 320 are mixed and 160 wait. The sum is clamped, so 0.7 + 0.6 gives 1.0.
    const size_t n = std::min(m_mic.samples.size(), m_meeting.samples.size());
    if (n > 0) {
        std::vector<float> output(n);
        for (size_t i = 0; i < n; ++i)
            output[i] = std::max(-1.0f, std::min(1.0f, m_mic.samples[i] + m_meeting.samples[i]));
        m_mic.consume(qsizetype(n));
        m_meeting.consume(qsizetype(n));
        writeToFile(output);
    }
    // At most one input still holds samples: the one that runs ahead.
    if (!m_mic.samples.empty())
        writeOverdueLead(m_mic, m_meeting, nowMs);
    else if (!m_meeting.samples.empty())
        writeOverdueLead(m_meeting, m_mic, nowMs);
}

// The lead's blocks that have waited long enough go to the file alone: the other input's share of those places
// is silence, and its samples for them are dropped when they come.
void MixedWAVRecorder::writeOverdueLead(MixInput& lead, MixInput& other, qint64 nowMs)
{
    // An input silent for kMaxMixerWait is taken as stalled, and the lead then waits
    // kMixerStallGrace instead.
    const bool otherQuiet = nowMs - other.lastDeliveryMs >= kMaxMixerWait.count();
    const qint64 waitMs = otherQuiet ? kMixerStallGrace.count() : kMaxMixerWait.count();
    qsizetype overdue = 0;
    for (const auto& [length, at] : lead.arrivals) {
        // Blocks are in order of arrival, so the first one still young enough ends the search.
        if (nowMs - at < waitMs)
            break;
        overdue += length;
    }
    // Whatever its age, a lead never keeps more than kMaxMixerLagFrames, which bounds the memory
    // held.
    overdue = std::max(overdue, qsizetype(lead.samples.size()) - kMaxMixerLagFrames);
    if (overdue <= 0)
        return;
    writeToFile(std::span<const float>(lead.samples).first(size_t(overdue)));
    other.skip += overdue;
    lead.consume(overdue);
}

// Bypasses the mixing queues; the converter may hold samples back, which stop() flushes.
void MixedWAVRecorder::write(const AudioBuffer& buffer)
{
    if (!m_audioFile)
        return;
    if (auto converted = m_converter.convertTo16kMono(buffer))
        writeToFile(converted->floatSamples());
}

// Emits writeFailed at most once per recording, and counts only frames that were written.
void MixedWAVRecorder::writeToFile(std::span<const float> samples)
{
    if (!m_audioFile || m_writeFailed)
        return;
    if (auto written = m_audioFile->append(samples); !written) {
        // Once a write has failed, no later one is tried: on a full disk each would fail again, and one that got
        // through after a gap would join audio from either side of the gap.
        m_writeFailed = true;
        qCCritical(lcWAVRecorder, "WAV write error: %s", qUtf8Printable(written.error().message));
        emit writeFailed(written.error().message);
        return;
    }
    m_totalFramesWritten += quint32(samples.size());
}

// Only turns new samples away: the file stays open, and stop() can still write the queued ones.
void MixedWAVRecorder::shutdown()
{
    m_isShutdown = true;
}

// Returns none when no recording is open, so a second call is harmless; after a write error the
// path is still returned.
std::optional<QString> MixedWAVRecorder::stop()
{
    if (m_audioFile) {
        if (auto tail = m_converter.flush())
            writeToFile(tail->floatSamples());
    }
    // Mixing leaves samples in one input at most, so this writes the lead's tail alone and the
    // loop's order does not matter.
    if (m_isMixer) {
        for (MixInput* input : { &m_mic, &m_meeting }) {
            if (!input->samples.empty()) {
                writeToFile(input->samples);
                input->consume(qsizetype(input->samples.size()));
            }
        }
    }
    const std::optional<QString> url = m_outputURL;
    const quint32 frames = m_totalFramesWritten;
    if (m_audioFile)
        m_audioFile->close();
    m_audioFile.reset();
    m_outputURL.reset();
    m_totalFramesWritten = 0;
    if (url) {
        qCInfo(lcWAVRecorder, "WAV recording stopped: %s (%ss)", qUtf8Printable(QFileInfo(*url).fileName()),
            qUtf8Printable(QString::number(double(frames) / kStreamSampleRate, 'f', 1)));
    }
    return url;
}
