#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <QObject>
#include <QString>

#include "Expected.h"
#include "SampleRate.h"
#include "audio/AudioBuffer.h"
#include "audio/MeetingAudioConverter.h"
#include "base/Clock.h"
#include "base/FileOps.h"
#include "recording/WAVFileWriter.h"

// Writes one WAV file of a recording (16 kHz, mono, 16-bit PCM) into the "Orvane/Recordings" folder of the
// application data folder, named "<prefix>_yyyy-MM-dd_HH-mm-ss.wav" after the local time of start(). A plain
// recorder writes one stream's samples; the mixer sums the microphone and the meeting audio, pairing their
// samples by order, clamped to -1..1.
//
// The file is a valid WAV at every moment (see WAVFileWriter), so a crash loses nothing already written. The first
// write that fails (a full disk) ends the writing: the file keeps what was written before it, every later sample is
// refused until the next start(), and writeFailed() is emitted once.
//
// The mixer holds back the stream that runs ahead only while the other is due, so a killed recording's mixed file
// is complete to within about a second (kMaxMixerWait), like the per-stream files:
// - a held-back block goes to the file alone (the other stream's share counts as silence) once it has waited
//   kMaxMixerWait: the other stream is that far behind (a slower clock) or absent;
// - sooner, after kMixerStallGrace, when the other stream has delivered nothing for kMaxMixerWait: a
//   microphone-only recording reaches the disk as it comes. The grace lets the other stream's backlog, queued
//   right behind after a stall of both, still be mixed;
// - and never more than kMaxMixerLagFrames wait, however fast a stream delivers.
// The other stream's samples that then arrive for places already written are dropped from the mix (its own
// recorder keeps them), so the two stay aligned sample for sample. Waits are measured with the Clock's monotonic
// time when samples are handed in.
//
// Thread rule: a worker object. Every member is called on the thread the recorder lives on (the audio engine
// moves it to its writer thread and reaches it by queued calls); it blocks on the file system.
class MixedWAVRecorder : public QObject
{
    Q_OBJECT

public:
    /// The longest a held-back block waits for the other stream's samples.
    static constexpr std::chrono::milliseconds kMaxMixerWait { 1000 };
    /// The least a held-back block waits when the other stream has gone quiet.
    static constexpr std::chrono::milliseconds kMixerStallGrace { 250 };
    /// The most samples held back whatever the pace: five seconds of 16 kHz audio.
    static constexpr qsizetype kMaxMixerLagFrames = 5 * kStreamSampleRate;

    MixedWAVRecorder(QString filenamePrefix, bool isMixer, Clock& clock, QObject* parent = nullptr);
    ~MixedWAVRecorder() override;

    /// The folder of recordings in progress: "Orvane/Recordings" in the application data folder.
    static QString recordingsDirectory();

    /// Opens a new file (creating the folder, mode 0700); a file of the same name is never replaced, the new
    /// one gets "_2", "_3", ... before ".wav". A failure leaves the recorder as it was.
    Expected<void, FileError> start();

    /// Writes a stream's samples directly. Ignored when shut down, empty, no file is open or a write failed.
    void writeSamples(std::span<const float> samples);
    /// The mixer's microphone input. Ignored under the same conditions.
    void writeMicSamples(std::span<const float> samples);
    /// The mixer's meeting-audio input. Ignored under the same conditions.
    void writeMeetingSamples(std::span<const float> samples);
    /// Converts a buffer of any format to 16 kHz mono and writes it (not refused after shutdown()).
    void write(const AudioBuffer& buffer);

    /// Refuses every later sample write until the next start().
    void shutdown();
    /// Whether a write failed since the last start() (nothing more was written after it).
    bool hasWriteFailed() const { return m_writeFailed; }

    /// Writes the mixer's leftovers (microphone first), closes the file and returns its path; none when no file
    /// was open.
    std::optional<QString> stop();

    /// The file being written; none before start() and after stop().
    const std::optional<QString>& outputURL() const { return m_outputURL; }
    quint32 totalFramesWritten() const { return m_totalFramesWritten; }
    const QString& filenamePrefix() const { return m_filenamePrefix; }
    bool isMixer() const { return m_isMixer; }
    /// Samples waiting to be mixed, per input.
    qsizetype pendingMicFrames() const { return qsizetype(m_mic.samples.size()); }
    qsizetype pendingMeetingFrames() const { return qsizetype(m_meeting.samples.size()); }

signals:
    /// The first failed write of a recording, with the system's reason; emitted on the recorder's thread.
    void writeFailed(const QString& message);

private:
    // One input of the mixer.
    struct MixInput
    {
        // Samples waiting for the other input's, oldest first.
        std::vector<float> samples;
        // When each block of `samples` was handed in: its length (what is left of it) and the time in ms.
        std::deque<std::pair<qsizetype, qint64>> arrivals;
        // Samples still to drop: their places were written while this input lagged.
        qsizetype skip = 0;
        // When this input last handed in samples (or start()), in ms.
        qint64 lastDeliveryMs = 0;

        void reset(qint64 nowMs);
        void consume(qsizetype frames);
    };

    qint64 monotonicMs() const;
    void appendToMix(MixInput& own, std::span<const float> samples);
    void mixPendingSamples(qint64 nowMs);
    void writeOverdueLead(MixInput& lead, MixInput& other, qint64 nowMs);
    void writeToFile(std::span<const float> samples);

    Clock& m_clock;
    std::optional<WAVFileWriter> m_audioFile;
    std::optional<QString> m_outputURL;
    quint32 m_totalFramesWritten = 0;
    bool m_isShutdown = false;
    bool m_writeFailed = false;
    QString m_filenamePrefix;
    MixInput m_mic;
    MixInput m_meeting;
    bool m_isMixer;
    MeetingAudioConverter m_converter;
};
