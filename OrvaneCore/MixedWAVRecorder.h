#pragma once

#include <optional>
#include <span>
#include <vector>

#include <QObject>
#include <QString>

#include "AudioBuffer.h"
#include "Clock.h"
#include "Expected.h"
#include "FileOps.h"
#include "MeetingAudioConverter.h"
#include "WAVFileWriter.h"

// Writes one WAV file of a recording (16 kHz, mono, 16-bit PCM) into the "Orvane/Recordings" folder of the
// application data folder, named "<prefix>_yyyy-MM-dd_HH-mm-ss.wav" after the local time of start(). A plain
// recorder writes one stream's samples; the mixer sums the microphone and the meeting audio, pairing their
// samples by order, clamped to -1..1.
//
// The file is a valid WAV at every moment (see WAVFileWriter), so a crash loses nothing already written. The
// mixer holds back at most kMaxMixerLagFrames of the stream that runs ahead: beyond that the other stream counts
// as silence for those samples (a microphone-only recording is streamed to disk, not held in memory), and the
// late stream's samples for those places are dropped so the two stay aligned sample for sample.
//
// Thread rule: a worker object. Every member is called on the thread the recorder lives on (the audio engine
// moves it to its writer thread and reaches it by queued calls); it blocks on the file system.
class MixedWAVRecorder : public QObject
{
    Q_OBJECT

public:
    /// Five seconds of 16 kHz audio.
    static constexpr qsizetype kMaxMixerLagFrames = 5 * 16000;

    MixedWAVRecorder(QString filenamePrefix, bool isMixer, Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~MixedWAVRecorder() override;

    /// The folder of recordings in progress: "Orvane/Recordings" in the application data folder.
    static QString recordingsDirectory();

    /// Opens a new file (creating the folder, mode 0700); a file of the same name is never replaced, the new
    /// one gets "_2", "_3", ... before ".wav". A failure leaves the recorder as it was.
    Expected<void, FileError> start();

    /// Writes a stream's samples directly. Ignored when shut down, empty or no file is open.
    void writeSamples(std::span<const float> samples);
    /// The mixer's microphone input. Ignored under the same conditions.
    void writeMicSamples(std::span<const float> samples);
    /// The mixer's meeting-audio input. Ignored under the same conditions.
    void writeMeetingSamples(std::span<const float> samples);
    /// Converts a buffer of any format to 16 kHz mono and writes it (not refused after shutdown()).
    void write(const AudioBuffer& buffer);

    /// Refuses every later sample write until the next start().
    void shutdown();

    /// Writes the mixer's leftovers (microphone first), closes the file and returns its path; none when no file
    /// was open.
    std::optional<QString> stop();

    /// The file being written; none before start() and after stop().
    const std::optional<QString>& outputURL() const { return m_outputURL; }
    quint32 totalFramesWritten() const { return m_totalFramesWritten; }
    const QString& filenamePrefix() const { return m_filenamePrefix; }
    bool isMixer() const { return m_isMixer; }
    /// Samples waiting to be mixed, per input.
    qsizetype pendingMicFrames() const { return qsizetype(m_micBuffer.size()); }
    qsizetype pendingMeetingFrames() const { return qsizetype(m_meetingBuffer.size()); }

private:
    void appendToMix(std::vector<float>& own, qsizetype& ownSkip, std::span<const float> samples);
    void mixPendingSamples();
    void writeLeadAsUnmixed(std::vector<float>& lead, qsizetype& otherSkip);
    void writeToFile(std::span<const float> samples);

    Clock& m_clock;
    std::optional<WAVFileWriter> m_audioFile;
    std::optional<QString> m_outputURL;
    quint32 m_totalFramesWritten = 0;
    bool m_isShutdown = false;
    QString m_filenamePrefix;
    std::vector<float> m_micBuffer;
    std::vector<float> m_meetingBuffer;
    // Samples of each input still to drop: their places were written while that input lagged.
    qsizetype m_micSkip = 0;
    qsizetype m_meetingSkip = 0;
    bool m_isMixer;
    MeetingAudioConverter m_converter;
};
