#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>

#include "Expected.h"
#include "detail/CepstralMeanTrack.h"
#include "detail/TurnLock.h"
#include "speech/SpeechRecognizer.h"
#include "speech/TranscriptionError.h"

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

// A language model that several decoders score with, one decoder at a time (see LanguageModelUse).
struct SharedLanguageModel;

// Whether a decoder reads its language model for itself, or scores with the one that the other decoders loaded
// with `shared` already hold (the same model file and weights): some 30 MB less for every decoder after the
// first. Those decoders then take turns, each call of theirs holding the model: for live streams, which decode
// a third of a second at a time, not for a whole file decoded in one call. The turns go by urgency (TurnLock): a
// decoder whose input has ended (setFinishing) before the live ones, and a decoder's set-up after both.
enum class LanguageModelUse {
    own,
    shared,
};

// Decoder settings beyond the model: PocketSphinx command-line arguments ("-maxhmmpf", "5000") added to the
// model's own.
using PocketSphinxArguments = std::vector<std::pair<QByteArray, QByteArray>>;

// One PocketSphinx decoder over one continuous stream of 16 kHz samples: it cuts the stream into utterances at the
// recogniser's speech-to-silence transitions, reports the current guess of an utterance as volatile results and
// each finished utterance as a final result with word timings.
//
// Speech or noise that never pauses still gets finals: an utterance that reaches kMaxUtteranceSeconds is ended at
// the quietest 100 ms of its last kCutSearchSeconds. The words before that point make its final; the audio after
// it is fed again to the next utterance, whose word times stay on the stream's timeline, so no word is lost or
// repeated at the cut. This also bounds the cost of an utterance's final pass and of its volatile guesses.
//
// Thread rule: not thread-safe; one thread at a time (decoders that share a language model may run on several). The
// live session runs it on its decoder thread, the whole-file call on the caller's thread, with the same code so both
// give the same finals.
class PocketSphinxDecoder
{
public:
    using Deliver = std::function<void(const SpeechResult&)>;

    static constexpr double kMaxUtteranceSeconds = 15;
    static constexpr double kCutSearchSeconds = 3;

    /// The live search: a narrow beam, so two streams decode in real time well inside one core.
    static PocketSphinxArguments liveArguments();
    /// The whole-file pass's search (with useLocalMeans()).
    static PocketSphinxArguments thoroughArguments();

    static Expected<std::unique_ptr<PocketSphinxDecoder>, TranscriptionError> load(const PocketSphinxModel& model,
        const PocketSphinxArguments& arguments = liveArguments(), LanguageModelUse use = LanguageModelUse::own);
    ~PocketSphinxDecoder();
    PocketSphinxDecoder(const PocketSphinxDecoder&) = delete;
    PocketSphinxDecoder& operator=(const PocketSphinxDecoder&) = delete;

    /// Starts each utterance's cepstral mean (which the decoder keeps adapting within it) at the mean of the
    /// speech around it in `samples`, the whole input to come (CepstralMeanTrack), in place of the model's mean or
    /// the last utterance's: a whole-file pass knows the voice and channel before the first word. Call it before
    /// the first process().
    Expected<void, QString> useLocalMeans(std::span<const std::int16_t> samples);

    /// Decodes 16-bit samples that start at `startTime` seconds; volatile results only when `reportVolatile`.
    /// With a shared language model, `deliver` runs while this decoder holds it: it must not wait for another.
    Expected<void, QString> process(
        std::span<const std::int16_t> samples, double startTime, bool reportVolatile, const Deliver& deliver);
    /// Ends the utterance in progress, if any, and reports its final result.
    Expected<void, QString> finish(const Deliver& deliver);
    /// Its input has ended and someone waits for the rest: its turns with a shared model come before the others'.
    void setFinishing() { m_urgency = TurnLock::Urgency::finishing; }

private:
    // A recognised word, with its samples counted from the decoder's start (m_samplesFed's count).
    struct Word
    {
        QString text;
        std::int64_t start = 0;
        std::int64_t end = 0;
    };

    PocketSphinxDecoder(cmd_ln_s* config, ps_decoder_s* decoder);

    // The shared language model for this decoder's calls into the library, or nothing to hold.
    TurnLock::Held holdModel(std::optional<TurnLock::Urgency> urgency = std::nullopt) const;

    Expected<void, QString> processSlices(
        std::span<const std::int16_t> samples, bool reportVolatile, const Deliver& deliver);
    Expected<void, QString> processSlice(
        std::span<const std::int16_t> samples, bool reportVolatile, const Deliver& deliver);
    Expected<void, QString> endUtterance(const Deliver& deliver, bool restart);
    Expected<void, QString> cutUtterance(bool reportVolatile, const Deliver& deliver);
    QList<Word> utteranceWords() const;
    void deliverFinal(const QList<Word>& words, const Deliver& deliver) const;
    void reportVolatile(const Deliver& deliver);
    void startMean(std::int64_t sample); // an utterance that starts at `sample` of m_samplesFed's count
    double timeAtSample(std::int64_t sample) const;
    void remember(std::span<const std::int16_t> samples);
    std::vector<std::int16_t> recentSamples(std::int64_t from) const;

    PocketSphinxArguments m_arguments; // what m_config was parsed from
    std::shared_ptr<SharedLanguageModel> m_sharedModel;
    cmd_ln_s* m_config;
    ps_decoder_s* m_decoder;
    // Sample counts where the fed start times departed from a contiguous count, with the time given there.
    std::vector<std::pair<std::int64_t, double>> m_anchors;
    std::int64_t m_samplesFed = 0;
    std::int64_t m_utteranceFirstSample = 0; // where the utterance in progress began to be fed
    bool m_inSpeech = false;
    std::int64_t m_speechOnsetSample = 0;
    std::int64_t m_lastGuessSample = 0;
    QString m_lastGuess;
    // The last samples fed, a ring indexed by their count modulo its size: what a cut feeds again.
    std::vector<std::int16_t> m_recent;
    std::optional<CepstralMeanTrack> m_means; // useLocalMeans()'s
    TurnLock::Urgency m_urgency = TurnLock::Urgency::live;
};

/// Where the quietest 100 ms of `samples` is centred: an offset on the model's 10 ms frame grid. The middle of
/// `samples` when they are shorter than 100 ms.
std::size_t quietestPoint(std::span<const std::int16_t> samples);

/// The word a decoder entry stands for: none for fillers and noise words, and "word" for a variant "word(2)".
std::optional<QString> spokenWord(const char* entry);

} // namespace speech::detail
