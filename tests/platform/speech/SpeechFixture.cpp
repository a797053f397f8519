/*
 * Makes audio and matching grammars for speech tests. Text goes through an espeak-ng process into
 * a WAV file, which is read back as 16 kHz mono samples; a failure at either step gives an empty
 * vector. Both JSGF grammars are built from one sentence list, so an edit there changes both.
 */
#include "SpeechFixture.h"

#include <cstdint>

#include <QDir>
#include <QProcess>

#include "SampleRate.h"
#include "detail/AudioFileReader.h"

namespace speechfixture
{

bool speakToFile(const QString& text, const QString& path)
{
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"),
        { QStringLiteral("-v"), QStringLiteral("en-us"), QStringLiteral("-s"), QStringLiteral("140"),
            QStringLiteral("-w"), path, text });
    // Also false when espeak-ng cannot be started or runs past 30 s.
    return espeak.waitForFinished(30000) && espeak.exitStatus() == QProcess::NormalExit && espeak.exitCode() == 0;
}

std::vector<float> speak16k(const QString& text, const QString& folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("speech.wav"));
    if (!speakToFile(text, path))
        return {};
    auto samples = speech::detail::readMono16k(path);
    return samples ? std::move(samples.value()) : std::vector<float> {};
}

std::vector<float> roomNoise(double seconds)
{
    std::vector<float> noise(static_cast<std::size_t>(seconds * kStreamSampleRate));
    std::uint32_t state = 12345;
    for (float& sample : noise) {
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly; over 2^24 they give [0, 1), so samples lie in
        // [-0.002, 0.002).
        sample = (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * 0.004f;
    }
    return noise;
}

QStringList testSentences()
{
    return { QStringLiteral("open the red door"), QStringLiteral("close the blue window"),
        QStringLiteral("turn on the kitchen light") };
}

QString testGrammar()
{
    return QStringLiteral("#JSGF V1.0;\ngrammar sentences;\npublic <sentence> = %1;\n")
        .arg(testSentences().join(QStringLiteral(" | ")));
}

QString talkGrammar()
{
    return QStringLiteral("#JSGF V1.0;\ngrammar talk;\npublic <talk> = ( %1 )+;\n")
        .arg(testSentences().join(QStringLiteral(" | ")));
}

} // namespace speechfixture
