#pragma once

#include <vector>

#include <QString>
#include <QStringList>

// Real speech for the recogniser's tests, spoken by espeak-ng at test time.
namespace speechfixture
{

/// Writes `text` spoken by espeak-ng (US English) to a WAV file at the synthesiser's own rate; false on failure.
bool speakToFile(const QString& text, const QString& path);

/// `text` spoken, as 16 kHz mono samples; empty on failure.
std::vector<float> speak16k(const QString& text, const QString& folder);

/// Quiet room noise (deterministic), `seconds` long at 16 kHz.
std::vector<float> roomNoise(double seconds);

/// The grammar of the tests' sentences, so the recognised words are exact.
QString testGrammar();

/// The tests' sentences as a list, in the order of testGrammar().
QStringList testSentences();

/// The grammar of any run of the tests' sentences, one after another.
QString talkGrammar();

} // namespace speechfixture
