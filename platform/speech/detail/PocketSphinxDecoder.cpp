#include "PocketSphinxDecoder.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <QStringList>

namespace speech::detail
{

namespace
{

constexpr int kSampleRate = 16000;
constexpr int kSamplesPerFrame = 160; // the model's 100 frames a second
// Input is decoded in slices this long, so utterance boundaries do not depend on how the caller chunks its
// samples and live and whole-file decoding cut the same utterances.
constexpr std::size_t kSliceSamples = 800;
// A volatile guess is asked for at most every 0.25 s of audio: each costs a search back through the utterance.
constexpr std::int64_t kGuessIntervalSamples = kSampleRate / 4;
// The recogniser reports speech some 0.3 s after it starts (start and pre-speech windows).
constexpr std::int64_t kOnsetLagSamples = kSampleRate * 3 / 10;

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

Expected<std::unique_ptr<PocketSphinxDecoder>, TranscriptionError> PocketSphinxDecoder::load(
    const PocketSphinxModel& model)
{
    silenceLibraryLog();
    const QByteArray hmm = model.acousticModel.toLocal8Bit();
    const QByteArray lm = model.languageModel.toLocal8Bit();
    const QByteArray dict = model.dictionary.toLocal8Bit();
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
        dict.constData(), "-samprate", "16000",
        // A tighter beam than the default 30000 active models a frame: a quarter less CPU, the same words on
        // the evaluation recordings, so two streams stay well inside one core.
        "-maxhmmpf", "5000", nullptr);
    if (!config)
        return makeUnexpected(TranscriptionError::recognizer(
            QStringLiteral("The speech model settings were refused (%1).").arg(model.acousticModel)));
    ps_decoder_t* decoder = ps_init(config);
    if (!decoder) {
        cmd_ln_free_r(config);
        return makeUnexpected(TranscriptionError::recognizer(
            QStringLiteral("The speech model in %1 could not be loaded.").arg(model.acousticModel)));
    }
    std::unique_ptr<PocketSphinxDecoder> result(new PocketSphinxDecoder(config, decoder));
    if (!model.grammar.isEmpty()) {
        const QByteArray grammar = model.grammar.toUtf8();
        if (ps_set_jsgf_string(decoder, "grammar", grammar.constData()) != 0 || ps_set_search(decoder, "grammar") != 0)
            return makeUnexpected(
                TranscriptionError::recognizer(QStringLiteral("The speech grammar could not be compiled.")));
    }
    if (ps_start_stream(decoder) < 0 || ps_start_utt(decoder) < 0)
        return makeUnexpected(TranscriptionError::recognizer(QStringLiteral("The speech decoder did not start.")));
    return result;
}

PocketSphinxDecoder::PocketSphinxDecoder(cmd_ln_s* config, ps_decoder_s* decoder)
    : m_config(config)
    , m_decoder(decoder)
{ }

PocketSphinxDecoder::~PocketSphinxDecoder()
{
    ps_free(m_decoder);
    cmd_ln_free_r(m_config);
}

double PocketSphinxDecoder::timeAtSample(std::int64_t sample) const
{
    // The last anchor at or before the sample; samples before the first anchor count back from it.
    auto it = std::upper_bound(m_anchors.begin(), m_anchors.end(), sample,
        [](std::int64_t value, const auto& anchor) { return value < anchor.first; });
    const auto& anchor = it == m_anchors.begin() ? m_anchors.front() : *std::prev(it);
    return anchor.second + static_cast<double>(sample - anchor.first) / kSampleRate;
}

Expected<void, QString> PocketSphinxDecoder::process(
    std::span<const std::int16_t> samples, double startTime, bool reportVolatile, const Deliver& deliver)
{
    if (samples.empty())
        return {};
    if (m_anchors.empty() || std::abs(timeAtSample(m_samplesFed) - startTime) > 0.5 / kSampleRate)
        m_anchors.emplace_back(m_samplesFed, startTime);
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
    if (ps_process_raw(m_decoder, samples.data(), samples.size(), FALSE, FALSE) < 0)
        return makeUnexpected(QStringLiteral("The speech decoder failed on its input."));
    m_samplesFed += static_cast<std::int64_t>(samples.size());

    const bool inSpeech = ps_get_in_speech(m_decoder) != 0;
    if (inSpeech && !m_inSpeech) {
        m_inSpeech = true;
        m_speechOnsetSample = std::max<std::int64_t>(0, m_samplesFed - kOnsetLagSamples);
        m_lastGuessSample = m_samplesFed;
    } else if (!inSpeech && m_inSpeech) {
        return endUtterance(deliver, true);
    }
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

Expected<void, QString> PocketSphinxDecoder::endUtterance(const Deliver& deliver, bool restart)
{
    m_inSpeech = false;
    m_lastGuess.clear();
    if (ps_end_utt(m_decoder) < 0)
        return makeUnexpected(QStringLiteral("The speech decoder could not end an utterance."));

    SpeechResult result;
    result.isFinal = true;
    QStringList words;
    for (ps_seg_t* segment = ps_seg_iter(m_decoder); segment; segment = ps_seg_next(segment)) {
        auto word = spokenWord(ps_seg_word(segment));
        if (!word)
            continue;
        int startFrame = 0;
        int endFrame = 0;
        ps_seg_frames(segment, &startFrame, &endFrame);
        const double start = timeAtSample(static_cast<std::int64_t>(startFrame) * kSamplesPerFrame);
        const double end = timeAtSample(static_cast<std::int64_t>(endFrame + 1) * kSamplesPerFrame);
        result.wordTimings.append(WordTiming { u' ' + *word, start, end });
        words.append(*word);
    }
    if (!words.isEmpty()) {
        result.text = words.join(u' ');
        result.start = result.wordTimings.front().start;
        result.end = result.wordTimings.back().end;
        deliver(result);
    }
    if (restart && ps_start_utt(m_decoder) < 0)
        return makeUnexpected(QStringLiteral("The speech decoder could not start an utterance."));
    return {};
}

Expected<void, QString> PocketSphinxDecoder::finish(const Deliver& deliver)
{
    return endUtterance(deliver, false);
}

} // namespace speech::detail
