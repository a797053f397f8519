/*
 * Answers for the one English model: which locale names it serves, whether its files are there,
 * and what a recording says. prepareSession() and decodeFile() both pass checkLocaleAndModel()
 * first, so a wrong locale or an absent model is reported before any decoder is loaded. Each such
 * call loads a new decoder from m_options, which stays as constructed. A live session keeps its
 * decoder, while a file is read, decoded and flushed within one call that returns only final
 * results.
 */
#include "PocketSphinxRecognizer.h"

#include <QDir>
#include <QFileInfo>

#include "detail/AudioFileReader.h"
#include "detail/PocketSphinxDecoder.h"
#include "detail/PocketSphinxSession.h"

namespace
{

const QString kEnglish = QStringLiteral("en-US");

// The values are positional: acoustic model, language model, dictionary, grammar. The first is a
// folder and the next two are files, all directly under `folder`, so the default folder gives
// ".../model/en-us/en-us" for the acoustic model.
speech::detail::PocketSphinxModel modelIn(const QString& folder, const QString& grammar)
{
    const QDir dir(folder);
    return { dir.filePath(QStringLiteral("en-us")), dir.filePath(QStringLiteral("en-us.lm.bin")),
        dir.filePath(QStringLiteral("cmudict-en-us.dict")), grammar };
}

} // namespace

PocketSphinxRecognizer::PocketSphinxRecognizer()
    : PocketSphinxRecognizer(Options {})
{ }

PocketSphinxRecognizer::PocketSphinxRecognizer(Options options)
    : m_options(std::move(options))
{ }

QString PocketSphinxRecognizer::defaultModelFolder()
{
    return QStringLiteral("/usr/share/pocketsphinx/model/en-us");
}

std::optional<QString> PocketSphinxRecognizer::supportedLocale(const QString& localeName) const
{
    // "en_GB.UTF-8@euro" -> "en_GB"; the C locale of a bare system is English too.
    QString name = localeName.trimmed();
    // Cuts at whichever of '.' and '@' comes first. A missing one counts as the full length,
    // because indexOf() then gives -1 and truncating there would empty the name: "de_DE@euro" is
    // cut at 5.
    name.truncate(std::min(name.indexOf(u'.') < 0 ? name.size() : name.indexOf(u'.'),
        name.indexOf(u'@') < 0 ? name.size() : name.indexOf(u'@')));
    // Compared after the cut, so "C.UTF-8" matches as well.
    if (name == u"C" || name == u"POSIX")
        return kEnglish;
    const QString lower = name.toLower();
    // The separator is part of the test, so that another language code that merely begins with
    // "en", such as "enm", is not taken for English.
    if (lower == u"en" || lower.startsWith(u"en_") || lower.startsWith(u"en-"))
        return kEnglish;
    return std::nullopt;
}

bool PocketSphinxRecognizer::assetsInstalled(const QString& locale) const
{
    // An unsupported locale gives an empty optional, which compares unequal to kEnglish.
    if (supportedLocale(locale) != kEnglish)
        return false;
    const auto model = modelIn(m_options.modelFolder, {});
    // The acoustic model is a folder, so its "mdef" file stands for it. The language model must be
    // there even when a grammar takes its place in the search.
    return QFileInfo(QDir(model.acousticModel).filePath(QStringLiteral("mdef"))).isFile()
        && QFileInfo(model.languageModel).isFile() && QFileInfo(model.dictionary).isFile();
}

Expected<void, TranscriptionError> PocketSphinxRecognizer::checkLocaleAndModel(const QString& locale) const
{
    // The locale goes first: assetsInstalled() is false for an unsupported locale too, and the
    // caller would be told that files are missing.
    if (!supportedLocale(locale))
        return makeUnexpected(TranscriptionError::unsupportedLocale());
    if (!assetsInstalled(locale))
        return makeUnexpected(TranscriptionError::assetsNotInstalled());
    return {};
}

Expected<std::unique_ptr<SpeechRecognitionSession>, TranscriptionError> PocketSphinxRecognizer::prepareSession(
    const QString& locale) const
{
    if (auto usable = checkLocaleAndModel(locale); !usable)
        return makeUnexpected(usable.error());
    // Live sessions decode a third of a second at a time: they share one copy of the language model and take
    // turns with it.
    using speech::detail::PocketSphinxDecoder;
    auto decoder = PocketSphinxDecoder::load(modelIn(m_options.modelFolder, m_options.grammar),
        PocketSphinxDecoder::liveArguments(), speech::detail::LanguageModelUse::shared);
    if (!decoder)
        return makeUnexpected(decoder.error());
    return std::unique_ptr<SpeechRecognitionSession>(
        std::make_unique<speech::detail::PocketSphinxSession>(std::move(decoder.value())));
}

Expected<QList<SpeechResult>, TranscriptionError> PocketSphinxRecognizer::transcribeFile(
    const QString& path, const QString& locale) const
{
    return decodeFile(path, locale, false);
}

Expected<QList<SpeechResult>, TranscriptionError> PocketSphinxRecognizer::transcribeFileThoroughly(
    const QString& path, const QString& locale) const
{
    return decodeFile(path, locale, true);
}

Expected<QList<SpeechResult>, TranscriptionError> PocketSphinxRecognizer::decodeFile(
    const QString& path, const QString& locale, bool thoroughly) const
{
    if (auto usable = checkLocaleAndModel(locale); !usable)
        return makeUnexpected(usable.error());
    // Read before the decoder is loaded, so an unreadable file does not cost a model load.
    auto samples = speech::detail::readMono16k(path);
    if (!samples)
        return makeUnexpected(TranscriptionError::recognizer(samples.error()));
    const auto model = modelIn(m_options.modelFolder, m_options.grammar);
    using speech::detail::PocketSphinxDecoder;
    auto decoder = PocketSphinxDecoder::load(
        model, thoroughly ? PocketSphinxDecoder::thoroughArguments() : PocketSphinxDecoder::liveArguments());
    if (!decoder)
        return makeUnexpected(decoder.error());
    const std::vector<std::int16_t> pcm = recognizerPcm(samples.value());
    // This has to come before process(): useLocalMeans() ends the decoder's still empty utterance,
    // measures the whole recording and starts a fresh stream.
    if (thoroughly) {
        if (auto started = decoder.value()->useLocalMeans(pcm); !started)
            return makeUnexpected(TranscriptionError::recognizer(started.error()));
    }

    QList<SpeechResult> results;
    const auto collect = [&results](const SpeechResult& result) {
        if (result.isFinal)
            results.append(result);
    };
    // Starting at 0.0 makes the word times count from the beginning of the file.
    if (auto decoded = decoder.value()->process(pcm, 0.0, false, collect); !decoded)
        return makeUnexpected(TranscriptionError::recognizer(decoded.error()));
    // Closes the utterance still open when the samples run out; without it, speech that reaches
    // the end of the file would be missing from the results.
    if (auto finished = decoder.value()->finish(collect); !finished)
        return makeUnexpected(TranscriptionError::recognizer(finished.error()));
    return results;
}
