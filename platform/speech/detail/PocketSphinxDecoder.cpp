#include "PocketSphinxDecoder.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>
#include <sphinxbase/logmath.h>
#include <sphinxbase/ngram_model.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <QTemporaryFile>

#include "SampleRate.h"

namespace speech::detail
{

namespace
{

constexpr int kSamplesPerFrame = 160; // the model's 100 frames a second
// Input is decoded in slices this long, so utterance boundaries do not depend on how the caller chunks its
// samples and live and whole-file decoding cut the same utterances.
constexpr std::size_t kSliceSamples = 800;
// A volatile guess is asked for at most every 0.25 s of audio: each costs a search back through the utterance.
constexpr std::int64_t kGuessIntervalSamples = kStreamSampleRate / 4;
// The recogniser reports speech some 0.3 s after it starts (start and pre-speech windows).
constexpr std::int64_t kOnsetLagSamples = kStreamSampleRate * 3 / 10;
constexpr auto kMaxUtteranceSamples
    = static_cast<std::int64_t>(PocketSphinxDecoder::kMaxUtteranceSeconds * kStreamSampleRate);
constexpr auto kCutSearchSamples
    = static_cast<std::int64_t>(PocketSphinxDecoder::kCutSearchSeconds * kStreamSampleRate);
constexpr std::size_t kQuietWindowFrames = 10; // 100 ms
// What a cut may feed again: its search window, and before it the longest word that may start before the cut
// point and still go to the next utterance.
constexpr std::size_t kRecentSamples = kCutSearchSamples + 2 * kStreamSampleRate;
// The voice detector's 0.2 s pre-speech window and the 26 ms of its first frame, with room to spare.
constexpr std::size_t kLeadSamples = kStreamSampleRate * 3 / 10;

void silenceLibraryLog()
{
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

} // namespace

std::optional<QString> spokenWord(const char* entry)
{
    if (!entry || !*entry)
        return std::nullopt;
    QString word = QString::fromUtf8(entry);
    // Fillers (<s>, </s>, <sil>), noise words ([NOISE], [SPEECH], ++BREATH++) and a grammar's empty steps
    // ((NULL), between the sentences of a repeated rule) are not words of the text.
    if (word.startsWith(u'<') || word.startsWith(u'[') || word.startsWith(u'+') || word.startsWith(u'('))
        return std::nullopt;
    if (word.endsWith(u')')) {
        const qsizetype open = word.lastIndexOf(u'(');
        if (open > 0) {
            bool isNumber = false;
            word.mid(open + 1, word.size() - open - 2).toInt(&isNumber);
            if (isNumber)
                word.truncate(open);
        }
    }
    return word;
}

std::size_t quietestPoint(std::span<const std::int16_t> samples)
{
    const std::size_t frames = samples.size() / kSamplesPerFrame;
    if (frames < kQuietWindowFrames)
        return samples.size() / 2 / kSamplesPerFrame * kSamplesPerFrame;
    // Integer energies, so the running window sum below stays exact.
    std::vector<std::int64_t> energy(frames);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        for (std::size_t i = frame * kSamplesPerFrame; i < (frame + 1) * kSamplesPerFrame; ++i)
            energy[frame] += std::int64_t(samples[i]) * samples[i];
    }
    std::int64_t window = 0;
    for (std::size_t frame = 0; frame < kQuietWindowFrames; ++frame)
        window += energy[frame];
    std::int64_t quietest = window;
    std::size_t quietestStart = 0;
    for (std::size_t start = 1; start + kQuietWindowFrames <= frames; ++start) {
        window += energy[start + kQuietWindowFrames - 1] - energy[start - 1];
        if (window < quietest) { // the earliest of equally quiet windows
            quietest = window;
            quietestStart = start;
        }
    }
    return (quietestStart + kQuietWindowFrames / 2) * kSamplesPerFrame;
}

namespace
{

// `samples` around `centre`, the quietest 100 ms, played forward, backward and forward again (so no click joins
// the pieces) for the voice detector's pre-speech window and first frame.
std::vector<std::int16_t> quietLead(std::span<const std::int16_t> samples, std::size_t centre)
{
    constexpr std::size_t kHalfWindow = kQuietWindowFrames * kSamplesPerFrame / 2;
    const std::size_t from = centre > kHalfWindow ? std::min(centre - kHalfWindow, samples.size()) : 0;
    const auto quiet = samples.subspan(from, std::min(2 * kHalfWindow, samples.size() - from));
    std::vector<std::int16_t> lead;
    for (bool forward = true; !quiet.empty() && lead.size() < kLeadSamples; forward = !forward) {
        if (forward)
            lead.insert(lead.end(), quiet.begin(), quiet.end());
        else
            lead.insert(lead.end(), quiet.rbegin(), quiet.rend());
    }
    lead.resize(std::min(lead.size(), kLeadSamples));
    return lead;
}

} // namespace

PocketSphinxArguments PocketSphinxDecoder::liveArguments()
{
    // A tighter beam than the default 30000 active models a frame: a quarter less CPU, the same words on the
    // evaluation recordings, so two streams stay well inside one core. No flat-lexicon pass at the end of each
    // utterance: on the evaluation recordings (asr-eval --offline) it changed a word either way in 930 and cost a
    // fifth to a third of the CPU, and it ran at once over the whole utterance while holding the shared language
    // model (some 0.45 s for a 6 s push-to-talk command, which its user waited for, and longer for a meeting's
    // 15 s utterance, which every other stream waited for).
    return { { "-maxhmmpf", "5000" }, { "-fwdflat", "no" } };
}

PocketSphinxArguments PocketSphinxDecoder::thoroughArguments()
{
    // Measured on recorded read speech with the local means: neither the default beam (30000) nor the flat-lexicon
    // pass cut errors (a few words either way in six hundred and fifty), and the two together cost some 40% more
    // CPU; the lattice's best path (on by default) stays. These are the live search's settings too.
    return { { "-maxhmmpf", "5000" }, { "-fwdflat", "no" } };
}

namespace
{

struct NgramModelFree
{
    void operator()(ngram_model_t* model) const { ngram_model_free(model); }
};
using NgramModel = std::unique_ptr<ngram_model_t, NgramModelFree>;

struct LogMathFree
{
    void operator()(logmath_t* math) const { logmath_free(math); }
};

// Reads the language model with the log base the decoder made from `config` uses, so its scores are in the
// decoder's units.
NgramModel readLanguageModel(cmd_ln_t* config, const QString& path)
{
    const std::unique_ptr<logmath_t, LogMathFree> math(
        logmath_init(static_cast<float64>(cmd_ln_float_r(config, "-logbase")), 0, FALSE));
    if (!math)
        return {};
    return NgramModel(ngram_model_read(config, path.toLocal8Bit().constData(), NGRAM_AUTO, math.get()));
}

// A dictionary written for one decoder's load. Its name is gone from the temporary folder as soon as it is
// written: the decoder reads it through this process's open handle, so a process that ends while it loads leaves
// nothing behind. Where that handle cannot be named, the file keeps its name until the load is over.
struct WrittenDictionary
{
    std::unique_ptr<QTemporaryFile> file;
    QString path;
};

// The entries of the pronunciation dictionary at `path` whose words the language model knows, in a temporary
// file. The search leaves the other words out all the same (it only ever proposes words the model can score),
// but the decoder would build its tables for all of them: with the English model, 135,000 entries where 80,000
// can be heard, some 13 MB more for every decoder. None, and the whole dictionary serves, when no temporary file
// can be written; an error when the dictionary cannot be read.
Expected<std::optional<WrittenDictionary>, QString> dictionaryFor(ngram_model_t* model, const QString& path)
{
    const auto words = static_cast<int32>(ngram_model_get_counts(model)[0]);
    QSet<QByteArray> known;
    known.reserve(words);
    for (int32 word = 0; word < words; ++word) {
        if (const char* text = ngram_word(model, word))
            known.insert(QByteArray(text));
    }
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return makeUnexpected(in.errorString());
    const QByteArray text = in.readAll();
    if (in.error() != QFileDevice::NoError)
        return makeUnexpected(in.errorString());
    QByteArray kept;
    kept.reserve(text.size());
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        const QByteArrayView line = QByteArrayView(text).sliced(start, end - start);
        // "word pronunciation" or "word(2) pronunciation" for a second one.
        qsizetype wordEnd = 0;
        while (wordEnd < line.size() && line[wordEnd] != ' ' && line[wordEnd] != '\t')
            ++wordEnd;
        QByteArrayView word = line.first(wordEnd);
        if (word.endsWith(')') && word.lastIndexOf('(') > 0)
            word = word.first(word.lastIndexOf('('));
        if (!word.isEmpty() && known.contains(word.toByteArray())) {
            kept.append(line);
            kept.append('\n');
        }
        start = end + 1;
    }
    auto out = std::make_unique<QTemporaryFile>(QDir::temp().filePath(QStringLiteral("orvane-dictionary-XXXXXX")));
    if (!out->open() || out->write(kept) != kept.size() || !out->flush())
        return std::optional<WrittenDictionary> {};
    const QString name = out->fileName();
    const QString handle = QStringLiteral("/proc/self/fd/%1").arg(out->handle());
    if (QFileInfo::exists(handle) && QFile::remove(name))
        return std::optional(WrittenDictionary { std::move(out), handle });
    return std::optional(WrittenDictionary { std::move(out), name });
}

} // namespace

struct SharedLanguageModel
{
    explicit SharedLanguageModel(ngram_model_t* read)
        : model(read)
    { }
    ~SharedLanguageModel() { ngram_model_free(model); }
    SharedLanguageModel(const SharedLanguageModel&) = delete;
    SharedLanguageModel& operator=(const SharedLanguageModel&) = delete;

    ngram_model_t* const model;
    // Scoring keeps its last history in the model: one decoder's call at a time.
    TurnLock use;
};

namespace
{

// The registry of the language models decoders share: each one while a decoder holds it, by file and by the
// settings its scores depend on. It is never destroyed, so a decoder that outlives the statics at exit still finds it.
struct SharedModels
{
    std::mutex mutex;
    std::map<QString, std::weak_ptr<SharedLanguageModel>> models;
};

SharedModels& sharedModels()
{
    static auto* models = new SharedModels;
    return *models;
}

// The language model at `path` as the decoders that share it hold it, read when none does; none when it cannot be
// read. The weights the decoders apply to it are part of its key, so decoders with other weights never share it.
std::shared_ptr<SharedLanguageModel> sharedLanguageModel(cmd_ln_t* config, const QString& path)
{
    const QString key = QStringLiteral("%1\n%2 %3 %4")
                            .arg(path)
                            .arg(cmd_ln_float_r(config, "-logbase"), 0, 'g', 17)
                            .arg(cmd_ln_float_r(config, "-lw"), 0, 'g', 17)
                            .arg(cmd_ln_float_r(config, "-wip"), 0, 'g', 17);
    SharedModels& registry = sharedModels();
    const std::lock_guard lock(registry.mutex);
    std::weak_ptr<SharedLanguageModel>& slot = registry.models[key];
    if (std::shared_ptr<SharedLanguageModel> held = slot.lock())
        return held;
    NgramModel read = readLanguageModel(config, path);
    if (!read)
        return nullptr;
    auto made = std::make_shared<SharedLanguageModel>(read.release());
    slot = made;
    return made;
}

TranscriptionError settingsRefused(const PocketSphinxModel& model)
{
    return TranscriptionError::recognizer(
        QStringLiteral("The speech model settings were refused (%1).").arg(model.acousticModel));
}

TranscriptionError modelNotLoaded(const PocketSphinxModel& model)
{
    return TranscriptionError::recognizer(
        QStringLiteral("The speech model in %1 could not be loaded.").arg(model.acousticModel));
}

// The decoder's settings with `dictionary`, and the argument texts they may point into; no settings when the
// library refuses them.
std::pair<cmd_ln_t*, PocketSphinxArguments> parseSettings(
    const PocketSphinxModel& model, const PocketSphinxArguments& arguments, const QString& dictionary)
{
    PocketSphinxArguments all { { "-hmm", model.acousticModel.toLocal8Bit() }, { "-dict", dictionary.toLocal8Bit() },
        { "-samprate", QByteArray::number(kStreamSampleRate) } };
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& [name, value] : all) {
        argv.push_back(name.data());
        argv.push_back(value.data());
    }
    cmd_ln_t* config = cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), TRUE);
    return std::pair(config, std::move(all));
}

// A model's language model, held (its own or the shared one) until the decoder has taken its reference, and the
// part of the dictionary it can hear.
struct LanguageModelRead
{
    NgramModel own;
    std::shared_ptr<SharedLanguageModel> shared;
    ngram_model_t* model = nullptr;
    std::optional<WrittenDictionary> dictionary;
};

// Reads the language model with a first parse of the settings, then the dictionary's words it knows.
Expected<LanguageModelRead, TranscriptionError> readLanguageModelOf(
    const PocketSphinxModel& model, const PocketSphinxArguments& arguments, LanguageModelUse use)
{
    auto [config, all] = parseSettings(model, arguments, model.dictionary);
    if (!config)
        return makeUnexpected(settingsRefused(model));
    LanguageModelRead read;
    if (use == LanguageModelUse::shared) {
        read.shared = sharedLanguageModel(config, model.languageModel);
        read.model = read.shared ? read.shared->model : nullptr;
    } else {
        read.own = readLanguageModel(config, model.languageModel);
        read.model = read.own.get();
    }
    cmd_ln_free_r(config);
    if (!read.model)
        return makeUnexpected(modelNotLoaded(model));
    // Only the model's words are read here, which no decoder's scoring changes.
    auto trimmed = dictionaryFor(read.model, model.dictionary);
    if (!trimmed)
        return makeUnexpected(
            TranscriptionError::recognizer(QStringLiteral("The pronunciation dictionary %1 could not be read (%2).")
                                               .arg(model.dictionary, trimmed.error())));
    read.dictionary = std::move(trimmed.value());
    return read;
}

// Sets the decoder's search: the language model's when there is one, else the model's grammar.
Expected<void, TranscriptionError> setSearch(
    ps_decoder_t* decoder, ngram_model_t* languageModel, const PocketSphinxModel& model)
{
    if (languageModel) {
        // The decoder holds its own reference to the model.
        if (ps_set_lm(decoder, "ngram", languageModel) != 0 || ps_set_search(decoder, "ngram") != 0)
            return makeUnexpected(modelNotLoaded(model));
        return {};
    }
    const QByteArray grammar = model.grammar.toUtf8();
    if (ps_set_jsgf_string(decoder, "grammar", grammar.constData()) != 0 || ps_set_search(decoder, "grammar") != 0)
        return makeUnexpected(
            TranscriptionError::recognizer(QStringLiteral("The speech grammar could not be compiled.")));
    return {};
}

} // namespace

Expected<std::unique_ptr<PocketSphinxDecoder>, TranscriptionError> PocketSphinxDecoder::load(
    const PocketSphinxModel& model, const PocketSphinxArguments& arguments, LanguageModelUse use)
{
    silenceLibraryLog();
    // The settings are parsed twice: first to read the language model (and from it the dictionary's words that
    // can be heard), then for the decoder with that dictionary. A grammar search needs neither.
    LanguageModelRead languageModel;
    if (model.grammar.isEmpty()) {
        auto read = readLanguageModelOf(model, arguments, use);
        if (!read)
            return makeUnexpected(read.error());
        languageModel = std::move(read.value());
    }

    auto [config, all]
        = parseSettings(model, arguments, languageModel.dictionary ? languageModel.dictionary->path : model.dictionary);
    if (!config)
        return makeUnexpected(settingsRefused(model));
    ps_decoder_t* decoder = ps_init(config);
    if (!decoder) {
        cmd_ln_free_r(config);
        return makeUnexpected(modelNotLoaded(model));
    }
    std::unique_ptr<PocketSphinxDecoder> result(new PocketSphinxDecoder(config, decoder));
    // The settings may point into the argument texts: they live as long as the decoder. Moving the list keeps
    // each text where it is.
    result->m_arguments = std::move(all);
    result->m_sharedModel = std::move(languageModel.shared);
    // The search is built from the model for the best part of a second: after every decoder that waits for it.
    const TurnLock::Held held = result->holdModel(TurnLock::Urgency::setUp);
    if (auto searching = setSearch(decoder, languageModel.model, model); !searching)
        return makeUnexpected(searching.error());
    if (ps_start_stream(decoder) < 0 || ps_start_utt(decoder) < 0)
        return makeUnexpected(TranscriptionError::recognizer(QStringLiteral("The speech decoder did not start.")));
    return result;
}

Expected<void, QString> PocketSphinxDecoder::useLocalMeans(std::span<const std::int16_t> samples)
{
    const TurnLock::Held held = holdModel();
    // The decoder's front end measures the speech, so the cepstra are those it decodes; its utterance, fed
    // nothing yet, is ended for that and started again on a fresh stream.
    if (ps_end_utt(m_decoder) < 0)
        return makeUnexpected(QStringLiteral("The speech decoder could not end an utterance."));
    auto track = CepstralMeanTrack::measure(ps_get_fe(m_decoder), samples);
    if (!track)
        return makeUnexpected(track.error());
    m_means = std::move(track.value());
    if (ps_start_stream(m_decoder) < 0 || ps_start_utt(m_decoder) < 0)
        return makeUnexpected(QStringLiteral("The speech decoder did not start."));
    startMean(0);
    return {};
}

void PocketSphinxDecoder::startMean(std::int64_t sample)
{
    if (!m_means)
        return;
    // Before anything was fed the time is the samples' start. The decoder's mean then goes on adapting within the
    // utterance, as live.
    if (auto mean = m_means->meanAround(m_anchors.empty() ? 0.0 : timeAtSample(sample)))
        cmn_live_set(ps_get_feat(m_decoder)->cmn_struct, mean->data());
}

PocketSphinxDecoder::PocketSphinxDecoder(cmd_ln_s* config, ps_decoder_s* decoder)
    : m_config(config)
    , m_decoder(decoder)
    , m_recent(kRecentSamples)
{ }

PocketSphinxDecoder::~PocketSphinxDecoder()
{
    {
        // Freeing the search lets go of its reference to the model.
        const TurnLock::Held held = holdModel();
        ps_free(m_decoder);
    }
    cmd_ln_free_r(m_config);
}

TurnLock::Held PocketSphinxDecoder::holdModel(std::optional<TurnLock::Urgency> urgency) const
{
    return m_sharedModel ? m_sharedModel->use.acquire(urgency.value_or(m_urgency)) : TurnLock::Held();
}

double PocketSphinxDecoder::timeAtSample(std::int64_t sample) const
{
    // The last anchor at or before the sample; samples before the first anchor count back from it.
    auto it = std::upper_bound(m_anchors.begin(), m_anchors.end(), sample,
        [](std::int64_t value, const auto& anchor) { return value < anchor.first; });
    const auto& anchor = it == m_anchors.begin() ? m_anchors.front() : *std::prev(it);
    return anchor.second + static_cast<double>(sample - anchor.first) / kStreamSampleRate;
}

Expected<void, QString> PocketSphinxDecoder::process(
    std::span<const std::int16_t> samples, double startTime, bool reportVolatile, const Deliver& deliver)
{
    if (samples.empty())
        return {};
    if (m_anchors.empty() || std::abs(timeAtSample(m_samplesFed) - startTime) > 0.5 / kStreamSampleRate)
        m_anchors.emplace_back(m_samplesFed, startTime);
    const TurnLock::Held held = holdModel();
    return processSlices(samples, reportVolatile, deliver);
}

Expected<void, QString> PocketSphinxDecoder::processSlices(
    std::span<const std::int16_t> samples, bool reportVolatile, const Deliver& deliver)
{
    for (std::size_t offset = 0; offset < samples.size(); offset += kSliceSamples) {
        auto slice = samples.subspan(offset, std::min(kSliceSamples, samples.size() - offset));
        if (auto processed = processSlice(slice, reportVolatile, deliver); !processed)
            return processed;
    }
    return {};
}

Expected<void, QString> PocketSphinxDecoder::processSlice(
    std::span<const std::int16_t> samples, bool reportVolatile, const Deliver& deliver)
{
    remember(samples);
    if (ps_process_raw(m_decoder, samples.data(), samples.size(), FALSE, FALSE) < 0)
        return makeUnexpected(QStringLiteral("The speech decoder failed on its input."));
    m_samplesFed += static_cast<std::int64_t>(samples.size());

    const bool inSpeech = ps_get_in_speech(m_decoder) != 0;
    if (inSpeech && !m_inSpeech) {
        m_inSpeech = true;
        m_speechOnsetSample = std::max(m_utteranceFirstSample, m_samplesFed - kOnsetLagSamples);
        m_lastGuessSample = m_samplesFed;
    } else if (!inSpeech && m_inSpeech) {
        return endUtterance(deliver, true);
    }
    if (m_inSpeech && m_samplesFed - m_speechOnsetSample >= kMaxUtteranceSamples)
        return cutUtterance(reportVolatile, deliver);
    if (m_inSpeech && reportVolatile && m_samplesFed - m_lastGuessSample >= kGuessIntervalSamples) {
        m_lastGuessSample = m_samplesFed;
        this->reportVolatile(deliver);
    }
    return {};
}

void PocketSphinxDecoder::reportVolatile(const Deliver& deliver)
{
    const char* hypothesis = ps_get_hyp(m_decoder, nullptr);
    if (!hypothesis)
        return;
    QStringList words;
    for (const QString& entry : QString::fromUtf8(hypothesis).split(u' ', Qt::SkipEmptyParts)) {
        if (auto word = spokenWord(entry.toUtf8().constData()))
            words.append(*word);
    }
    const QString text = words.join(u' ');
    if (text.isEmpty() || text == m_lastGuess)
        return;
    m_lastGuess = text;
    deliver(SpeechResult { text, timeAtSample(m_speechOnsetSample), timeAtSample(m_samplesFed), false, {} });
}

QList<PocketSphinxDecoder::Word> PocketSphinxDecoder::utteranceWords() const
{
    QList<Word> words;
    for (ps_seg_t* segment = ps_seg_iter(m_decoder); segment; segment = ps_seg_next(segment)) {
        auto word = spokenWord(ps_seg_word(segment));
        if (!word)
            continue;
        int startFrame = 0;
        int endFrame = 0;
        ps_seg_frames(segment, &startFrame, &endFrame);
        // Speech heard right after the start of an utterance is timed a little early (the voice detector's
        // pre-speech window is not full yet): it starts no earlier than the utterance's first sample, and what
        // ends before it was heard in a cut's quiet lead.
        const std::int64_t end = std::int64_t(endFrame + 1) * kSamplesPerFrame;
        if (end <= m_utteranceFirstSample)
            continue;
        words.append(
            Word { *word, std::max(std::int64_t(startFrame) * kSamplesPerFrame, m_utteranceFirstSample), end });
    }
    return words;
}

void PocketSphinxDecoder::deliverFinal(const QList<Word>& words, const Deliver& deliver) const
{
    if (words.isEmpty())
        return;
    SpeechResult result;
    result.isFinal = true;
    QStringList texts;
    for (const Word& word : words) {
        result.wordTimings.append(WordTiming { u' ' + word.text, timeAtSample(word.start), timeAtSample(word.end) });
        texts.append(word.text);
    }
    result.text = texts.join(u' ');
    result.start = result.wordTimings.front().start;
    result.end = result.wordTimings.back().end;
    deliver(result);
}

Expected<void, QString> PocketSphinxDecoder::endUtterance(const Deliver& deliver, bool restart)
{
    m_inSpeech = false;
    m_lastGuess.clear();
    if (ps_end_utt(m_decoder) < 0)
        return makeUnexpected(QStringLiteral("The speech decoder could not end an utterance."));
    deliverFinal(utteranceWords(), deliver);
    m_utteranceFirstSample = m_samplesFed;
    if (!restart)
        return {};
    if (ps_start_utt(m_decoder) < 0)
        return makeUnexpected(QStringLiteral("The speech decoder could not start an utterance."));
    startMean(m_samplesFed);
    return {};
}

Expected<void, QString> PocketSphinxDecoder::cutUtterance(bool reportVolatile, const Deliver& deliver)
{
    // The cut point: the quietest 100 ms of the utterance's last seconds, on the model's frame grid, where a
    // word is least likely to be going on.
    const std::int64_t fed = m_samplesFed;
    const std::int64_t oldest = std::max<std::int64_t>(0, fed - static_cast<std::int64_t>(kRecentSamples));
    std::int64_t searchFrom = std::max(fed - kCutSearchSamples, m_speechOnsetSample);
    searchFrom = (searchFrom + kSamplesPerFrame - 1) / kSamplesPerFrame * kSamplesPerFrame;
    const std::vector<std::int16_t> searched = recentSamples(searchFrom);
    const std::int64_t cut = searchFrom + static_cast<std::int64_t>(quietestPoint(searched));

    m_inSpeech = false;
    m_lastGuess.clear();
    // The final pass over the whole utterance gives the better words; but a grammar search stopped inside one of
    // its sentences gives none, and then the first pass's best path up to now stands.
    const QList<Word> firstPass = utteranceWords();
    if (ps_end_utt(m_decoder) < 0)
        return makeUnexpected(QStringLiteral("The speech decoder could not end an utterance."));
    QList<Word> words = utteranceWords();
    if (words.isEmpty())
        words = firstPass;
    // The final keeps the words mostly before the cut, and any that started before the samples still held. The
    // next utterance starts at the cut point, moved out of a word the decoder placed across it: after the last
    // word kept, at the latest where the first word left starts.
    qsizetype kept = 0;
    while (kept < words.size() && (words[kept].start + words[kept].end) / 2 <= cut)
        ++kept;
    while (kept < words.size() && words[kept].start < oldest)
        ++kept;
    const std::int64_t nextStart = kept < words.size() ? words[kept].start : fed;
    const std::int64_t keptEnd = kept > 0 ? std::min(words[kept - 1].end, nextStart) : oldest;
    const std::int64_t resume = std::clamp(cut, keptEnd, std::max(keptEnd, std::min(nextStart, fed)));
    words.resize(kept);
    deliverFinal(words, deliver);
    if (ps_start_utt(m_decoder) < 0)
        return makeUnexpected(QStringLiteral("The speech decoder could not start an utterance."));
    startMean(resume);

    // The samples from `resume` are decoded again as the new utterance's start; they keep their times, so the
    // time anchors within them are repeated at their new counts. The recogniser's voice detector starts each
    // utterance in silence and times an utterance from a full window of samples before the speech it hears: a
    // lead of the cut's own quiet samples gives it that window, so the new utterance's frames keep their times.
    std::vector<std::int16_t> again = quietLead(searched, static_cast<std::size_t>(cut - searchFrom));
    const auto leadSamples = static_cast<std::int64_t>(again.size());
    const std::vector<std::int16_t> tail = recentSamples(resume);
    again.insert(again.end(), tail.begin(), tail.end());
    std::vector<std::pair<std::int64_t, double>> anchors { { fed,
        timeAtSample(resume) - static_cast<double>(leadSamples) / kStreamSampleRate } };
    for (const auto& [sample, time] : m_anchors) {
        if (sample > resume && sample < fed)
            anchors.emplace_back(fed + leadSamples + sample - resume, time);
    }
    m_anchors.insert(m_anchors.end(), anchors.begin(), anchors.end());
    m_utteranceFirstSample = fed + leadSamples;
    return processSlices(again, reportVolatile, deliver);
}

void PocketSphinxDecoder::remember(std::span<const std::int16_t> samples)
{
    for (std::size_t i = 0; i < samples.size(); ++i)
        m_recent[static_cast<std::size_t>(m_samplesFed + std::int64_t(i)) % m_recent.size()] = samples[i];
}

std::vector<std::int16_t> PocketSphinxDecoder::recentSamples(std::int64_t from) const
{
    from = std::max({ from, m_samplesFed - static_cast<std::int64_t>(m_recent.size()), std::int64_t(0) });
    std::vector<std::int16_t> samples;
    samples.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, m_samplesFed - from)));
    for (std::int64_t sample = from; sample < m_samplesFed; ++sample)
        samples.push_back(m_recent[static_cast<std::size_t>(sample) % m_recent.size()]);
    return samples;
}

Expected<void, QString> PocketSphinxDecoder::finish(const Deliver& deliver)
{
    const TurnLock::Held held = holdModel();
    return endUtterance(deliver, false);
}

} // namespace speech::detail
