#pragma once

#include <memory>

#include <QString>
#include <QtGlobal>

#include "Expected.h"

struct OggOpusFile;

// Reads an Ogg Opus file (opusfile) as interleaved 32-bit float frames at 48 kHz, Opus's own rate: the length
// comes from the stream's granule positions without decoding, and a seek decodes only from the page before the
// target (with the codec's pre-roll), so a late stretch of a long recording costs as much as an early one.
// Every failure is a readable sentence naming the file and opusfile's reason.
//
// Thread rule: one reader is used by one thread at a time; it may be handed from thread to thread.
class OpusFileReader
{
public:
    static constexpr int kSampleRate = 48000;

    OpusFileReader(OpusFileReader&&) noexcept;
    OpusFileReader& operator=(OpusFileReader&&) noexcept;
    ~OpusFileReader();

    /// Opens `path`; the error says why it cannot be read (missing, not Ogg Opus, damaged header...).
    static Expected<OpusFileReader, QString> open(const QString& path);

    /// The channel count of the file's first link; every read delivers frames of this many samples.
    int channels() const { return m_channels; }
    /// The number of frames at 48 kHz the file decodes to (op_pcm_total), read without decoding.
    qint64 totalFrames() const { return m_totalFrames; }
    double durationSeconds() const { return double(m_totalFrames) / kSampleRate; }

    /// Moves to `frame` (clamped to 0..totalFrames()); the next read starts exactly there.
    Expected<void, QString> seek(qint64 frame);
    /// Decodes up to `maxFrames` frames into `interleaved` (room for maxFrames x channels() samples); the number
    /// of frames delivered, 0 at the end of the file.
    Expected<int, QString> read(float* interleaved, int maxFrames);

    /// A sentence for one of opusfile's error codes (OP_ENOTFORMAT, OP_EBADHEADER...).
    static QString errorText(int code);

private:
    struct Closer
    {
        void operator()(OggOpusFile* file) const;
    };
    OpusFileReader(std::unique_ptr<OggOpusFile, Closer> file, QString path);
    QString failure(const char* step, int code) const;

    std::unique_ptr<OggOpusFile, Closer> m_file;
    QString m_path;
    int m_channels = 0;
    qint64 m_totalFrames = 0;
};
