#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <QString>

#include "Expected.h"
#include "SpeechRecognizer.h"
#include "TranscriptionError.h"

struct cmd_ln_s;
struct ps_decoder_s;

namespace speech::detail
{

// Where a model's three parts are: the acoustic model folder, the language model and the pronunciation dictionary.
struct PocketSphinxModel
{
    QString acousticModel;
    QString languageModel;
    QString dictionary;
    QString grammar; // JSGF text that replaces the language model when not empty
};

// One PocketSphinx decoder over one continuous stream of 16 kHz samples: it cuts the stream into utterances at the
// recogniser's speech-to-silence transitions, reports the current guess of an utterance as volatile results and
// each finished utterance as a final result with word timings.
//
// Thread rule: not thread-safe; one thread at a time. The live session runs it on its decoder thread, the
// whole-file call on the caller's thread, with the same code so both give the same finals.
class PocketSphinxDecoder
{
public:
    using Deliver = std::function<void(const SpeechResult&)>;

    static Expected<std::unique_ptr<PocketSphinxDecoder>, TranscriptionError> load(const PocketSphinxModel& model);
    ~PocketSphinxDecoder();
    PocketSphinxDecoder(const PocketSphinxDecoder&) = delete;
    PocketSphinxDecoder& operator=(const PocketSphinxDecoder&) = delete;

    /// Decodes 16-bit samples that start at `startTime` seconds; volatile results only when `reportVolatile`.
    Expected<void, QString> process(
        std::span<const std::int16_t> samples, double startTime, bool reportVolatile, const Deliver& deliver);
    /// Ends the utterance in progress, if any, and reports its final result.
    Expected<void, QString> finish(const Deliver& deliver);

private:
    PocketSphinxDecoder(cmd_ln_s* config, ps_decoder_s* decoder);

    Expected<void, QString> processSlice(
        std::span<const std::int16_t> samples, bool reportVolatile, const Deliver& deliver);
    Expected<void, QString> endUtterance(const Deliver& deliver, bool restart);
    void reportVolatile(const Deliver& deliver);
    double timeAtSample(std::int64_t sample) const;

    cmd_ln_s* m_config;
    ps_decoder_s* m_decoder;
    // Sample counts where the fed start times departed from a contiguous count, with the time given there.
    std::vector<std::pair<std::int64_t, double>> m_anchors;
    std::int64_t m_samplesFed = 0;
    bool m_inSpeech = false;
    std::int64_t m_speechOnsetSample = 0;
    std::int64_t m_lastGuessSample = 0;
    QString m_lastGuess;
};

/// The word a decoder entry stands for: none for fillers and noise words, and "word" for a variant "word(2)".
std::optional<QString> spokenWord(const char* entry);

} // namespace speech::detail
