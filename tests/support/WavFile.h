#pragma once

#include <cstring>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

namespace testsupport
{

// A PCM WAV file as a test reads it back: the header fields and the samples scaled to -1..1.
struct WavFile
{
    QByteArray header; // the first 44 bytes
    quint32 riffSize = 0;
    quint16 formatCode = 0;
    quint16 channels = 0;
    quint32 sampleRate = 0;
    quint16 bitsPerSample = 0;
    quint32 dataSize = 0;
    std::vector<float> samples;
};

/// Reads a canonical 44-byte-header 16-bit PCM WAV file; none when it is not one.
inline std::optional<WavFile> readWav(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 44 || !bytes.startsWith("RIFF") || bytes.mid(8, 8) != "WAVEfmt " || bytes.mid(36, 4) != "data")
        return std::nullopt;
    const char* p = bytes.constData();
    WavFile wav;
    wav.header = bytes.left(44);
    wav.riffSize = qFromLittleEndian<quint32>(p + 4);
    wav.formatCode = qFromLittleEndian<quint16>(p + 20);
    wav.channels = qFromLittleEndian<quint16>(p + 22);
    wav.sampleRate = qFromLittleEndian<quint32>(p + 24);
    wav.bitsPerSample = qFromLittleEndian<quint16>(p + 34);
    wav.dataSize = qFromLittleEndian<quint32>(p + 40);
    if (wav.bitsPerSample != 16 || qsizetype(wav.dataSize) > bytes.size() - 44)
        return std::nullopt;
    wav.samples.resize(wav.dataSize / 2);
    for (size_t i = 0; i < wav.samples.size(); ++i)
        wav.samples[i] = float(qFromLittleEndian<qint16>(p + 44 + 2 * i)) / 32767.0f;
    return wav;
}

} // namespace testsupport
